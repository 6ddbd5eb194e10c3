// Test client for the modem channel: performs the operations named on its
// command line in order against port 1 (ZM_COM1) with a channel of its own,
// printing each result.
//
//   open:BASE:IRQ:DIV  uart_open (BASE in hexadecimal): "open R"
//   close              uart_close: "close R"
//   send:TEXT          uart_put of each byte (\r and \n escapes): "sent"
//   wait:SECS:A|B|..   bytes until one of the words (either case) is in the
//                      current line: "wait WORD", or "wait TIMEOUT"
//   word:SECS          one word (blanks and control bytes before it are
//                      skipped, the byte after it ends it): "word W" or
//                      "word EMPTY"
//   carrier            "carrier 0|1"
//   dtr:0|1            DTR off or on: "dtr R"
//   hangup             DTR off, +++ and ath with DTR on, DTR off, at 27, 54
//                      and 81 ticks: "hangup"
//   pause:MS           waits without reading
//   drain              takes the whole ring: "drain N HEX"
//   sink:N             takes N bytes (waiting as needed): "sink N SECONDS"
//   speed              the device's speed: "speed N"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/uart.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// The next byte, waiting until `end_ms` at most; -1 when none came. Keys
// are taken and dropped, as a reader of the keyboard would.
int next_byte(UartChannel& uart, int64_t end_ms) {
  for (;;) {
    plat::key_take();
    int b = uart.uart_get();
    if (b >= 0) return b;
    int64_t left = end_ms - plat::monotonic_ms();
    if (left <= 0) return -1;
    plat::wait_input(uart.wait_fd(), static_cast<int>(left > 1000 ? 1000 : left));
  }
}

void wait_ticks_since(uint32_t t0, uint32_t ticks) {
  while (plat::ticks() - t0 < ticks) plat::sleep_ms(plat::ms_to_next_tick());
}

void set_dtr(UartChannel& uart, bool on) {
  if (plat::SerialLine* l = uart.line_at(uart.base())) l->set_dtr(on);
}

void send(UartChannel& uart, const std::string& s) {
  for (char c : s) uart.uart_put(static_cast<uint8_t>(c));
}

}  // namespace

int main(int argc, char** argv) {
  plat::SerialLines lines;
  UartChannel uart(lines);
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> op = split(argv[i], ':');
    const std::string& name = op[0];
    if (name == "open" && op.size() == 4) {
      int r = uart.uart_open(static_cast<uint16_t>(std::strtoul(op[1].c_str(), nullptr, 16)),
                        std::atoi(op[2].c_str()),
                        static_cast<unsigned>(std::atoi(op[3].c_str())));
      std::printf("open %d\n", r);
    } else if (name == "close") {
      std::printf("close %d\n", uart.uart_close());
    } else if (name == "send" && op.size() >= 2) {
      std::string text, raw = std::string(argv[i]).substr(5);
      for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '\\' && k + 1 < raw.size()) {
          char e = raw[++k];
          text += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
        } else {
          text += raw[k];
        }
      }
      send(uart, text);
      std::printf("sent\n");
    } else if (name == "wait" && op.size() == 3) {
      std::vector<std::string> words = split(upper(op[2]), '|');
      int64_t end = plat::monotonic_ms() + std::atoi(op[1].c_str()) * 1000;
      std::string line, found;
      for (int b; found.empty() && (b = next_byte(uart, end)) >= 0;) {
        if (!line.empty() && line.back() == '\n') line.clear();
        line += static_cast<char>(std::toupper(b));
        for (const std::string& w : words)
          if (found.empty() && line.find(w) != std::string::npos) found = w;
      }
      std::printf("wait %s\n", found.empty() ? "TIMEOUT" : found.c_str());
    } else if (name == "word" && op.size() == 2) {
      int64_t end = plat::monotonic_ms() + std::atoi(op[1].c_str()) * 1000;
      std::string word;
      bool ended = false;
      for (int b; !ended && (b = next_byte(uart, end)) >= 0;) {
        if (b > 32)
          word += static_cast<char>(b);
        else
          ended = !word.empty();
      }
      if (!ended) word.clear();  // the time ran out in the middle of it
      std::printf("word %s\n", word.empty() ? "EMPTY" : word.c_str());
    } else if (name == "carrier") {
      std::printf("carrier %d\n", (uart.modem_status() & plat::kModemCarrier) ? 1 : 0);
    } else if (name == "dtr" && op.size() == 2) {
      plat::SerialLine* l = uart.line_at(uart.base());
      std::printf("dtr %d\n", l ? l->set_dtr(op[1] != "0") : -1);
    } else if (name == "hangup") {
      uint32_t t0 = plat::ticks();
      set_dtr(uart, false);
      wait_ticks_since(t0, 27);
      set_dtr(uart, true);
      send(uart, "+++");
      wait_ticks_since(t0, 54);
      send(uart, "ath\r");
      set_dtr(uart, false);
      wait_ticks_since(t0, 81);
      std::printf("hangup\n");
    } else if (name == "pause" && op.size() == 2) {
      plat::sleep_ms(std::atoi(op[1].c_str()));
    } else if (name == "drain") {
      uart.fill();
      std::string hex;
      size_t n = 0;
      for (int b; (b = uart.uart_get()) >= 0; ++n) {
        char tmp[12];
        std::snprintf(tmp, sizeof tmp, "%02X", b);
        hex += tmp;
      }
      std::printf("drain %zu %s\n", n, hex.c_str());
    } else if (name == "sink" && op.size() == 2) {
      long want = std::atol(op[1].c_str()), got = 0;
      int64_t start = plat::monotonic_ms();
      while (got < want && next_byte(uart, start + 600000) >= 0) ++got;
      std::printf("sink %ld %.3f\n", got, static_cast<double>(plat::monotonic_ms() - start) / 1000.0);
    } else if (name == "speed") {
      plat::SerialLine* l = uart.line_at(uart.base());
      std::printf("speed %u\n", l ? l->speed() : 0);
    } else {
      std::fprintf(stderr, "modemprobe: unknown operation %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
