/*
 * Separates telnet commands from data in what the server sends and builds the replies. The caller
 * passes received bytes one at a time to feed, which returns a data byte or kNoData and appends
 * any answer to the reply string, which is the caller's to send. The state lives in the object, so
 * a command may be split across reads. The answers already given are remembered and decide what
 * later requests and size changes send.
 */
#include "link/telnet.h"

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kOptEcho = 1, kOptSga = 3, kOptTerminalType = 24, kOptWindowSize = 31;
constexpr uint8_t kTypeIs = 0, kTypeSend = 1;
constexpr size_t kMaxSub = 64;  // no subnegotiation the kit answers is longer

std::string sub_begin(uint8_t opt) { return {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(opt)}; }
std::string sub_end() { return {static_cast<char>(kIac), static_cast<char>(kSe)}; }

void put3(std::string* r, uint8_t verb, uint8_t opt) {
  r->push_back(static_cast<char>(kIac));
  r->push_back(static_cast<char>(verb));
  r->push_back(static_cast<char>(opt));
}

}  // namespace

void TelnetFilter::encode(uint8_t b, std::string* out) {
  out->push_back(static_cast<char>(b));
  if (b == kIac) out->push_back(static_cast<char>(kIac));
}

void TelnetFilter::offer_terminal(const std::string& type, int cols, int rows) {
  terminal_type_ = type;
  cols_ = cols;
  rows_ = rows;
}

std::string TelnetFilter::window_size() const {
  std::string s = sub_begin(kOptWindowSize);
  // Each number goes as two bytes, high first: 80 by 24 is 0 80 0 24. A byte of 255 is doubled, or
  // the server would take it for the start of a command.
  for (int v : {cols_, rows_}) {
    v = v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v);
    encode(static_cast<uint8_t>(v >> 8), &s);
    encode(static_cast<uint8_t>(v & 0xFF), &s);
  }
  return s + sub_end();
}

std::string TelnetFilter::window_changed(int cols, int rows) {
  if (cols == cols_ && rows == rows_) return "";
  // The size is kept even when nothing is sent, so a later agreement reports the current one.
  cols_ = cols;
  rows_ = rows;
  if (terminal_type_.empty() || answered_will_[kOptWindowSize] != 1) return "";
  return window_size();
}

void TelnetFilter::subnegotiation(std::string* reply) {
  // Only the exact two-byte request, option 24 then 1, is answered, and only after we agreed to
  // the option.
  if (sub_.size() == 2 && static_cast<uint8_t>(sub_[0]) == kOptTerminalType &&
      sub_[1] == kTypeSend && answered_will_[kOptTerminalType] == 1) {
    *reply += sub_begin(kOptTerminalType);
    reply->push_back(static_cast<char>(kTypeIs));
    for (char c : terminal_type_) encode(static_cast<uint8_t>(c), reply);
    *reply += sub_end();
  }
  sub_.clear();
}

void TelnetFilter::answer(uint8_t verb, uint8_t opt, std::string* reply) {
  if (verb == kWill || verb == kWont) {
    // The server offers (or withdraws) an option on its side.
    uint8_t want = (verb == kWill && (opt == kOptEcho || opt == kOptSga)) ? 1 : 2;
    // Silence on an unchanged answer keeps both sides from confirming each other forever: a first
    // WILL ECHO gets DO, a second gets nothing, and a WONT then gets DONT.
    if (answered_do_[opt] == want) return;
    answered_do_[opt] = want;
    put3(reply, want == 1 ? kDo : kDont, opt);
  } else {
    // The server asks us to do (or stop) an option on our side.
    bool terminal = !terminal_type_.empty() && (opt == kOptTerminalType || opt == kOptWindowSize);
    uint8_t want = (verb == kDo && (opt == kOptSga || terminal)) ? 1 : 2;
    if (answered_will_[opt] == want) return;
    answered_will_[opt] = want;
    put3(reply, want == 1 ? kWill : kWont, opt);
    if (want == 1 && opt == kOptWindowSize) *reply += window_size();
  }
}

int TelnetFilter::feed(uint8_t b, std::string* reply) {
  switch (state_) {
    case State::kAfterCr:
      // The CR itself was already returned. Setting the state first lets the data case override
      // it, so a command or another CR right after a CR is still recognised.
      state_ = State::kData;
      if (b == 0) return kNoData;  // CR NUL is a plain CR
      [[fallthrough]];
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
        return kNoData;
      }
      if (b == '\r') state_ = State::kAfterCr;
      return b;
    case State::kIac:
      if (b == kIac) {
        state_ = State::kData;
        return kIac;
      }
      // The four verbs are consecutive, 251 to 254, and each is followed by one option byte.
      if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = State::kOption;
      } else if (b == kSb) {
        sub_.clear();
        state_ = State::kSub;
      } else {
        state_ = State::kData;  // NOP, GA and the other commands carry no data
      }
      return kNoData;
    case State::kOption:
      answer(verb_, b, reply);
      state_ = State::kData;
      return kNoData;
    case State::kSub:
      // Bytes past the limit are dropped, but the scan goes on to IAC SE so that none of them
      // leaks into the data.
      if (b == kIac) state_ = State::kSubIac;
      else if (sub_.size() < kMaxSub) sub_.push_back(static_cast<char>(b));
      return kNoData;
    case State::kSubIac:
      if (b == kSe) {
        state_ = State::kData;
        subnegotiation(reply);
        return kNoData;
      }
      // A doubled 255 stands for one byte of content; after any other byte but SE the
      // subnegotiation simply continues.
      if (b == kIac && sub_.size() < kMaxSub) sub_.push_back(static_cast<char>(b));
      state_ = State::kSub;
      return kNoData;
  }
  return kNoData;
}
