// A hardware layer that answers only the firmware-log reads: RAM-log blocks from a queue (then
// empty blocks), flash-log blocks from a list (then zanto_Firmware_ERROR_NoDataToReturn), and
// records every read.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"

namespace fwlogtest {

using namespace Zanto;

// Builds firmware-log bytes and serves them through a fake hardware layer. Field values become
// 20-byte records, records are joined and wrapped into a block, and blocks are queued for RAM
// reads or listed for flash reads. A block copies no more bytes than its buffer holds, but its
// count keeps the full input size and can therefore be larger than what was copied. One mutex
// covers the queue, the list and the read records inside the methods, so a reader thread and a
// test can use them together.
inline FWlogsBinaryData Block(const std::vector<uint8_t>& bytes) {
  FWlogsBinaryData block{};
  std::memcpy(block.data, bytes.data(), std::min(bytes.size(), sizeof(block.data)));
  block.count = static_cast<int32_t>(bytes.size());
  return block;
}

class FakeLogHal : public CompositeZANTOHal {
 public:
  // The base class gets four empty layers, so nothing but the two overridden reads has anything
  // behind it.
  FakeLogHal()
      : CompositeZANTOHal(std::unique_ptr<WinUsbHal>(), std::unique_ptr<MediaFoundationHal>(),
                          std::unique_ptr<FileSystemHal>(), std::unique_ptr<UtilityHal>()) {}

  TZANTO_STATUS GetFWLog(FWlogsBinaryData& log) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Counted before the failure check, so failed reads are included.
    ++ramReads;
    // A failure leaves both the output and the queue untouched; queued blocks come out once
    // ramFailure is back to success.
    if (ramFailure != zantoSuccess) return ramFailure;
    if (ram.empty()) {
      log.count = 0;
      return zantoSuccess;
    }
    log = ram.front();
    ram.pop_front();
    return zantoSuccess;
  }
  TZANTO_STATUS GetFwLogFromFlash(int index, FWlogsBinaryData& log) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Noted before the range check, so the read that meets the end of the list is recorded too.
    flashIndices.push_back(index);
    if (index < static_cast<int>(flash.size())) {
      log = flash[static_cast<size_t>(index)];
      return zantoSuccess;
    }
    log.count = 0;
    return flashEnd;
  }
  void QueueRam(const FWlogsBinaryData& block) {
    std::lock_guard<std::mutex> lock(mutex);
    ram.push_back(block);
  }
  int RamReads() {
    std::lock_guard<std::mutex> lock(mutex);
    return ramReads;
  }

  // The members are public: a test that touches them directly while another thread reads has to
  // take this mutex itself.
  std::mutex mutex;
  std::deque<FWlogsBinaryData> ram;
  TZANTO_STATUS ramFailure = zantoSuccess;
  int ramReads = 0;
  std::vector<FWlogsBinaryData> flash;
  TZANTO_STATUS flashEnd = zanto_Firmware_ERROR_NoDataToReturn;
  std::vector<int> flashIndices;
};

// One 20-byte record in the firmware's layout.
struct RecordFields {
  uint8_t byte0 = 0, byte1 = 0;
  uint16_t fileId = 0;
  uint8_t word0High5 = 0;
  uint16_t eventId = 0;
  uint16_t word1Low12 = 0;
  uint8_t sequenceId = 0;
  uint16_t param1 = 0, param2 = 0;
  uint32_t param3 = 0, timestamp = 0;
};

inline std::vector<uint8_t> Record(const RecordFields& f) {
  std::vector<uint8_t> r(20, 0);
  // Stores the low 16 bits, low byte first, and drops anything higher. That is why param3 and
  // timestamp can be passed whole and then shifted by 16: 0x89ABCDEF becomes EF CD AB 89.
  auto put16 = [&](size_t at, uint32_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  r[0] = f.byte0;
  r[1] = f.byte1;
  // The file id takes the low 11 bits and the other field the top 5: 0x5AB with 0x1B gives 0xDDAB.
  put16(2, (f.fileId & 0x7FFu) | (static_cast<uint32_t>(f.word0High5) << 11));
  put16(4, f.eventId);
  // Only the low 4 bits of the sequence id fit above the 12-bit field: 0xABC with 0xD gives
  // 0xDABC.
  put16(6, (f.word1Low12 & 0xFFFu) | (static_cast<uint32_t>(f.sequenceId) << 12));
  put16(8, f.param1);
  put16(10, f.param2);
  put16(12, f.param3);
  put16(14, f.param3 >> 16);
  put16(16, f.timestamp);
  put16(18, f.timestamp >> 16);
  return r;
}

inline std::vector<uint8_t> Records(std::initializer_list<RecordFields> list) {
  std::vector<uint8_t> out;
  for (const auto& f : list) {
    auto r = Record(f);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace fwlogtest
