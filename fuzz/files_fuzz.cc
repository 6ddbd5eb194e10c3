// What the kit reads from files it did not write itself: the converter's
// sources and reply packets (an rnews batch, binary records, a replies
// list), the configuration readers on their text (zm_tcp.cfg, the zm_nntp.rc
// walk, zm_nntpx's settings), the mail address lists, and the extended news
// client's kill-file matcher and GROUP reply numbers.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/commit.h"
#include "converter/convert.h"
#include "converter/soup.h"
#include "fuzz/fuzz_input.h"
#include "mail_send/address.h"
#include "news_ext/kill.h"
#include "news_ext/overview.h"
#include "news_ext/settings.h"
#include "platform/console.h"
#include "platform/fake_env.h"
#include "spool/config.h"
#include "spool/group_file.h"

namespace {

void write_file(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void fresh_directory() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zmfuzz-files-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::current_path(dir);
  }
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  std::filesystem::create_directory("spool");
  std::filesystem::create_directory("rep");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::FakeEnv env;
  plat::ScopedEnv scoped(env);
  env.clear_screen();
  fresh_directory();
  std::string whole(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> p = fuzz_parts(data, size, 4);

  // The converter: the input as a batch, as records, as a reply packet.
  ConvState state;
  write_file("in.bat", whole);
  convert_file(state, "in.bat", ConvertMode::kUnix);
  write_file("in.bin", whole);
  convert_file(state, "in.bin", ConvertMode::kBinaryMail);
  write_file("rep/replies", p[0]);
  write_file("rep/R0000001.MSG", p[1]);
  write_file("rep/news.msg", p[2]);
  send_replies(state, "rep");
  write_file("spool/m0001.msg", p[1]);
  write_file("spool/active", p[3]);
  make_packet();

  // Configuration readers, on the text itself.
  cfg_value(p[0], "user:");
  cfg_secret_value(p[0], "pass:");
  RcWalk walk;
  walk.start("zm_nntp.rc", p[0]);
  std::string line;
  while (walk.next(&line)) {
    rc_line_kind(line);
    rc_key(line);
    walk.keep(line);
  }
  walk.keep_rest();
  std::string value;
  nx::setting_in_text(p[0], "timeout", &value);
  nx::Settings settings;
  nx::numbers_from_text(p[0], &settings);
  long n, f, l;
  nx::group_numbers(p[3], &n, &f, &l);

  // Address lists and the kill-file matcher.
  address_list(p[1]);
  nx::KillRules rules;
  rules.entries = nx::kill_entries(p[2]);
  rules.ignore_case = size > 0 && (data[0] & 1);
  rules.bytes_over = 500;
  rules.lines_over = 20;
  nx::judge_overview_line(p[3], rules);
  nx::wild_match(p[2], p[3], rules.ignore_case);
  plat::con_flush();
  return 0;
}
