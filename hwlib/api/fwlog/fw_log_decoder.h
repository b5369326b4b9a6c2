// The decoder of the firmware's 20-byte log records: the fields of a record, its time stamp
// extended past the wraps of the firmware's 32-bit counter, the time since the record before it,
// its expanded message and source-file name, and the text line made of them.
//
// A decoder keeps the time-stamp state of one reader (a collector or a flash-log read); it is
// used by one thread at a time. The tables it reads belong to the device manager and outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hwlib/base/zanto_records.h"
#include "hwlib/api/fwlog/fw_log_formats.h"
#include "hwlib/hal/command/command_records.h"

inline constexpr int kFwLogRecordBytes = 20;
// The firmware's time stamp counts 10 microsecond ticks: a delta is printed in seconds.
inline constexpr double kFwLogTickSeconds = 0.00001;

struct FWLogRecord {
  uint32_t byte0 = 0;
  uint32_t byte1 = 0;
  uint32_t fileId = 0;
  uint32_t word0High5 = 0;
  uint32_t eventId = 0;
  uint32_t word1Low12 = 0;
  uint32_t sequenceId = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  uint64_t timestamp64 = 0;
  double delta = 0;
  std::u16string message;
  std::u16string fileName;

  // The columns, left-aligned and padded, never cut: sequence id 6, file name 30, the three small
  // fields 6 each, time stamp 15, delta 15, message 30. No line end.
  std::string ToString() const;
};

class FWLogsDecoder {
 public:
  // `versions` may be null: every record then decodes as an unknown event of an unknown file.
  explicit FWLogsDecoder(const FWLogsVersionManager* versions) : m_versionManager(versions) {}

  // One line per complete record of the block, in order; a trailing partial record is ignored.
  std::vector<std::string> Decode(Zanto::TZANTOGeneration generation,
                                  const FWlogsBinaryData& block);
  // Binds the decoder to the manager's tables (a slot made before it had them).
  void BindTables(const FWLogsVersionManager* versions) { m_versionManager = versions; }

  std::string DecodeRecord(Zanto::TZANTOGeneration generation, const uint8_t* record);
  FWLogRecord ParseRecord(Zanto::TZANTOGeneration generation, const uint8_t* record);

 private:
  const FWLogsVersionManager* m_versionManager;
  uint64_t m_timestamp = 0;  // the unwrapped time stamp of the latest record
  uint32_t m_lastRaw = 0;
  uint64_t m_previous = 0;
};
