// Lines of the spool files and the configuration files, server reply lines
// and the clock's inputs: the small parsers that read outside text.
#include <cstdint>
#include <string>

#include "client/line_client.h"
#include "client/sasl.h"
#include "clock/clock_rules.h"
#include "fuzz/fuzz_input.h"
#include "mail_send/address.h"
#include "platform/text.h"
#include "spool/group_file.h"
#include "spool/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string line;
  for (size_t at = 0; at < size;) {
    size_t took = window_line(text + at, size - at, &line);
    at += took ? took : (size - at < 256 ? size - at : 256);
  }
  std::vector<std::string> p = fuzz_parts(data, size, 3);
  std::string trimmed = plat::trim(p[0], " \t");
  rc_line_kind(trimmed);
  rc_key(trimmed);
  plat::reply_code(p[0]);
  plat::leading_number(p[0]);
  plat::leading_number(p[1], 999999999L);
  envelope_address(p[1]);
  sender_address(p[1], p[2]);
  tz_offset_seconds(p[2]);
  // A server's SASL challenges (SCRAM with a cheap iteration count in the
  // seeds), and Base64 from the wire.
  std::string decoded;
  base64_decode(p[0], &decoded);
  for (SaslMech m : {SaslMech::kScramSha256, SaslMech::kLogin, SaslMech::kOAuthBearer}) {
    SaslCredentials c;
    c.login = "joe";
    c.password = "pw";
    c.token = "t";
    SaslExchange x(m, c, "nonce");
    x.start();
    std::string response;
    if (x.step(p[1], &response) == SaslExchange::Step::kRespond) x.step(p[2], &response);
    x.finished();
  }
  if (size >= 4) {
    uint32_t v = time_value(data);
    ClockTime t = clock_time(static_cast<double>(seconds_since_1900(v)) - tz_offset_seconds(p[2]));
    clock_date_text(t, (data[0] & 1) != 0);
    clock_time_text(t);
  }
  return 0;
}
