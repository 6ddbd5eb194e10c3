// The session log (LOG = name): the screen's copy gathered in the log
// stream and written out past the dialect's threshold, and lines written
// straight into the log.
#include "script/session_log.h"

void log_stream_byte(Session& s, char c) {
  if (s.log_state <= 0) return;
  s.log_buffer += c;
  if (s.log_buffer.size() > s.dialect->log_threshold) log_flush_stream(s);
}

void log_flush_stream(Session& s) {
  if (s.log_state <= 0 || s.log_buffer.empty()) return;
  s.log.write(s.log_buffer);
  s.log.flush();
  s.log_buffer.clear();
}

void log_line(Session& s, const std::string& line) {
  if (s.log_state == 0 || s.broken) return;
  s.log.write(line + "\r\n");
  s.log.flush();
}
