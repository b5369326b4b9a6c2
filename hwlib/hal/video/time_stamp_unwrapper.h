// Extends the camera's wrapping 32-bit frame clock to 64 bits. One unwrapper per stream source;
// not thread-safe (its user serialises frames).
#pragma once

#include <cstdint>

class TimeStampUnwrapper {
 public:
  // A raw value smaller than the previous one counts one wrap-around of the 32-bit clock.
  uint64_t Unwrap(uint32_t raw) {
    if (raw < previous_) current_ += uint64_t{1} << 32;
    current_ = (current_ & 0xFFFFFFFF00000000ull) | raw;
    previous_ = raw;
    last_ = current_;
    return current_;
  }
  void Reset() {
    current_ = 0;
    previous_ = 0;
    last_ = 0;
  }
  uint64_t Last() const { return last_; }

 private:
  uint64_t current_ = 0;  // high 32 bits: wrap count, low 32 bits: last raw value
  uint32_t previous_ = 0;
  uint64_t last_ = 0;
};
