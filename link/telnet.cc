#include "link/telnet.h"

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kOptEcho = 1, kOptSga = 3;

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

void TelnetFilter::answer(uint8_t verb, uint8_t opt, std::string* reply) {
  if (verb == kWill || verb == kWont) {
    // The server offers (or withdraws) an option on its side.
    uint8_t want = (verb == kWill && (opt == kOptEcho || opt == kOptSga)) ? 1 : 2;
    if (answered_do_[opt] == want) return;
    answered_do_[opt] = want;
    put3(reply, want == 1 ? kDo : kDont, opt);
  } else {
    // The server asks us to do (or stop) an option on our side.
    uint8_t want = (verb == kDo && opt == kOptSga) ? 1 : 2;
    if (answered_will_[opt] == want) return;
    answered_will_[opt] = want;
    put3(reply, want == 1 ? kWill : kWont, opt);
  }
}

int TelnetFilter::feed(uint8_t b, std::string* reply) {
  switch (state_) {
    case State::kAfterCr:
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
      if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = State::kOption;
      } else if (b == kSb) {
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
      if (b == kIac) state_ = State::kSubIac;
      return kNoData;
    case State::kSubIac:
      state_ = b == kSe ? State::kData : State::kSub;
      return kNoData;
  }
  return kNoData;
}
