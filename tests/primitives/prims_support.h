// Helpers of the primitives tests: buffers that end at a guard page, a scripted processor, and the
// comparison of a build against the reference over a whole buffer.
#pragma once

#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "primitives/cpu/cpu_provider.h"

namespace primstest {

// An anonymous mapping with an inaccessible page after it (and one before it). Regions are laid
// out so that their last byte is the last byte before the rear guard page: any read or write past
// the region faults. The bytes around a region keep their fill, so stray writes show in a compare.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    dataBytes_ = (capacity + page_ - 1) / page_ * page_;
    size_t total = dataBytes_ + 2 * page_;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + dataBytes_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, dataBytes_ + 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return base_ + page_; }
  size_t size() const { return dataBytes_; }
  uint8_t* end() { return data() + dataBytes_; }

  // Fills the whole buffer with bytes from `seed`.
  void Fill(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < dataBytes_; i += 4) {
      uint32_t r = rng();
      std::memcpy(data() + i, &r, 4);
    }
  }

  struct Region {
    uint8_t* ptr;
    int32_t step;
  };

  // A region of `rows` rows of `rowBytes` bytes whose last row ends at the guard page. The step is
  // rowBytes plus 0..15 bytes, chosen so that the first row starts `misalign` bytes past a 16-byte
  // boundary where the row count allows it (always for 1 + an odd number of rows); with `packed`
  // the step is rowBytes exactly.
  Region Layout(size_t rowBytes, int rows, int misalign, bool packed = false) {
    int32_t step = static_cast<int32_t>(rowBytes);
    if (!packed && rows > 1) {
      for (int e = 0; e < 16; ++e) {
        size_t span = (rows - 1) * (rowBytes + e) + rowBytes;
        if (((16 - span % 16) % 16) == static_cast<size_t>(misalign)) {
          step = static_cast<int32_t>(rowBytes + e);
          break;
        }
      }
    }
    size_t span = (rows - 1) * static_cast<size_t>(step) + rowBytes;
    if (span > dataBytes_) throw std::runtime_error("region larger than buffer");
    return {end() - span, step};
  }

  std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(data(), data() + dataBytes_); }
  // The address in a snapshot of `p` in this buffer.
  uint8_t* In(std::vector<uint8_t>& snapshot, const void* p) {
    return snapshot.data() + (static_cast<const uint8_t*>(p) - data());
  }
  bool Equals(const std::vector<uint8_t>& snapshot) {
    return std::memcmp(snapshot.data(), data(), dataBytes_) == 0;
  }

 private:
  size_t page_ = 0;
  size_t dataBytes_ = 0;
  uint8_t* base_ = nullptr;
};

// A huge region backed by a small piece of memory mapped again and again: every `period` bytes
// the same physical pages repeat. Writes of one value (or of a copy of zeros) leave every alias
// with the same bytes, so a fill or copy of gigabytes can be checked with little memory. An
// inaccessible page follows the region.
class AliasedBuffer {
 public:
  AliasedBuffer(size_t bytes, size_t period) : bytes_(bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p =
        mmap(nullptr, bytes + page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(p);
    int fd = memfd_create("prims-alias", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(period)) != 0)
      throw std::runtime_error("memfd failed");
    for (size_t off = 0; off < bytes; off += period) {
      size_t len = bytes - off < period ? bytes - off : period;
      if (mmap(base_ + off, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
               0) == MAP_FAILED)
        throw std::runtime_error("alias mmap failed");
    }
    close(fd);
  }
  ~AliasedBuffer() { munmap(base_, bytes_ + page_); }
  AliasedBuffer(const AliasedBuffer&) = delete;
  AliasedBuffer& operator=(const AliasedBuffer&) = delete;
  uint8_t* data() { return base_; }

 private:
  size_t bytes_;
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

// A processor that answers from a script: registers per (leaf, subleaf), an XCR0 value, and
// whether CPUID is usable. Leaves not scripted answer zeros, or the machine's own answer when
// `native` is set.
class ScriptedCpu final : public vexa::cpu::CpuProvider {
 public:
  explicit ScriptedCpu(bool native = false) : native_(native) {}

  static vexa::cpu::CpuidRegs Vendor(const char name[13], uint32_t maxLeaf) {
    vexa::cpu::CpuidRegs r;
    r.eax = maxLeaf;
    std::memcpy(&r.ebx, name, 4);
    std::memcpy(&r.edx, name + 4, 4);
    std::memcpy(&r.ecx, name + 8, 4);
    return r;
  }

  void Set(uint32_t leaf, uint32_t subleaf, vexa::cpu::CpuidRegs regs) {
    leaves_[{leaf, subleaf}] = regs;
  }
  void SetXcr0(uint64_t v) { xcr0_ = v; }
  void SetHasCpuid(bool v) { hasCpuid_ = v; }

  bool HasCpuid() const override { return hasCpuid_; }
  vexa::cpu::CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    ++calls_;
    auto it = leaves_.find({leaf, subleaf});
    if (it != leaves_.end()) return it->second;
    if (native_) return vexa::cpu::NativeCpu().Cpuid(leaf, subleaf);
    return {};
  }
  uint64_t Xgetbv(uint32_t index) const override {
    if (native_ && !xcr0_) return vexa::cpu::NativeCpu().Xgetbv(index);
    return xcr0_;
  }
  int Calls() const { return calls_; }

 private:
  bool native_;
  bool hasCpuid_ = true;
  uint64_t xcr0_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, vexa::cpu::CpuidRegs> leaves_;
  mutable int calls_ = 0;
};

}  // namespace primstest
