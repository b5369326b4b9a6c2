// Support of the fuzz targets (tests/<path>/fuzz/): the same target source runs under libFuzzer in
// the fuzzing build and over its saved inputs through fuzz_driver.cpp in every other build.
//
// A target defines LLVMFuzzerTestOneInput and reads its input through FuzzInput; it calls
// tsfuzz::Environment() first, which gives the process a fresh system root (removed at exit) and
// makes it the current directory. A target states what must hold of the code it drives with
// TS_FUZZ_CHECK, so a wrong result fails in the regression run too, not only a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace tsfuzz {

// The process's system root (created on the first call, also the current directory).
const std::string& Environment();

// Writes bytes to a file (path relative to the current directory or absolute); false on failure.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes);

// Reads an input front to back; past its end every value is zero and every block empty.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }

  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  bool Bool() { return (U8() & 1) != 0; }
  // At most `max` bytes, preceded in the input by a 16-bit length.
  std::span<const uint8_t> Block(size_t max) {
    size_t n = U16();
    if (n > max) n = max;
    return Bytes(n);
  }
  // The next `n` bytes (fewer at the end of the input).
  std::span<const uint8_t> Bytes(size_t n) {
    if (n > remaining()) n = remaining();
    std::span<const uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const uint8_t> Rest() { return Bytes(remaining()); }

 private:
  uint64_t Take(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && pos_ < size_; ++i) v |= uint64_t{data_[pos_++]} << (8 * i);
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace tsfuzz

#define TS_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tsfuzz::CheckFailed(#condition, __FILE__, __LINE__))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
