// Benchmark: the overview filter of zm_nntpx over 2,000 overview lines with
// a kill list and a history of 100,000 message-ids, beside a plain
// `grep -F -f` of the same ids over the same lines. Prints the figures.
//
//   nntpx_filter_bench [DIRECTORY]   (default: a fresh directory under /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "news_ext/history.h"
#include "news_ext/kill.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/nntpx-bench";
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::string ids = dir + "/history", lines = dir + "/overview";
  {
    std::ofstream h(ids);
    for (int i = 0; i < 100000; ++i) h << "<" << i * 7 << ".bench@example.org>\n";
    std::ofstream o(lines);
    for (int i = 0; i < 2000; ++i)
      o << i + 1 << "\tSubject number " << i << " about things\tposter@example.org\t"
        << "Tue, 22 Dec 2026 12:00:00 GMT\t<" << i * 13 << ".bench@example.org>\t<r@x>\t"
        << 1000 + i << "\t" << 20 + i % 50 << "\n";
  }
  std::vector<std::string> over;
  {
    std::ifstream o(lines);
    std::string l;
    while (std::getline(o, l)) over.push_back(l);
  }
  nx::KillRules rules;
  rules.entries = {"*make money*", "!*FAQ*", "%L60", "*[Ss]ubject number 1?? *"};
  auto t0 = std::chrono::steady_clock::now();
  nx::History history;
  if (!history.open(ids)) {
    std::printf("cannot open %s\n", ids.c_str());
    return 1;
  }
  int kept = 0, duplicates = 0;
  for (const std::string& l : over) {
    nx::OverviewVerdict v = nx::judge_overview_line(l, rules);
    if (v.keep && history.has(v.message_id)) {
      ++duplicates;
      continue;
    }
    if (v.keep) ++kept;
  }
  double filter_s = seconds_since(t0);
  auto t1 = std::chrono::steady_clock::now();
  std::string cmd = "grep -c -F -f '" + ids + "' '" + lines + "' > '" + dir + "/grep.out'";
  int rc = std::system(cmd.c_str());
  double grep_s = seconds_since(t1);
  std::printf("zm_nntpx filter: 2000 lines, 100000 ids, %d kept, %d duplicates: %.3f s "
              "(history read included)\n", kept, duplicates, filter_s);
  std::printf("grep -F -f:      2000 lines, 100000 ids: %.3f s (exit %d)\n", grep_s, rc);
  return 0;
}
