// The escape sequences in a byte stream meant for a terminal: which bytes
// belong to one, and what a sequence that ends asks for. A control sequence
// is ESC "[", parameter bytes and one final byte; a control string (ESC "]",
// "P", "X", "^", "_") runs to a bell or to ESC "\"; ESC with intermediate
// bytes runs to the first byte that is none; any other ESC pair is an
// escape of two bytes. ESC inside a control sequence starts a new sequence.
#pragma once

#include <string>

namespace plat {

class EscapeScanner {
 public:
  enum class Step {
    kText,    // the byte belongs to no sequence
    kInside,  // it belongs to one, which goes on or ends asking nothing here
    kEscape,  // it ends ESC + final(): an escape of two bytes
    kControl  // it ends a control sequence: final() with params()
  };

  Step feed(unsigned char ch);
  char final() const { return final_; }
  // The parameter bytes of the control sequence that ended (at most 32).
  const std::string& params() const { return params_; }

 private:
  enum class State { kText, kEscape, kIntermediate, kControl, kString, kStringEscape };
  State state_ = State::kText;
  std::string params_;
  char final_ = 0;
};

}  // namespace plat
