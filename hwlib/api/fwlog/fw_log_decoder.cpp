/*
 * Turns raw firmware log records into text lines. Decode walks a block and passes each whole
 * record to ParseRecord, which unpacks the fields, extends the time stamp and looks up the message
 * and file name; ToString then lays out the columns. The time-stamp state carries over from record
 * to record and from block to block, so each record must be parsed once, in the order it was
 * logged.
 */
#include "hwlib/api/fwlog/fw_log_decoder.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "hwlib/base/text_conversion.h"

using namespace Zanto;

namespace {

// The low byte comes first: bytes 0x34, 0x12 read as 0x1234.
uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

const FWlogsFormatingOptions& NoTables() {
  static const FWlogsFormatingOptions empty;
  return empty;
}

}  // namespace

std::string FWLogRecord::ToString() const {
  std::ostringstream line;
  line << std::left << std::setfill(' ');
  line << std::setw(6) << sequenceId << std::setw(30) << WideToUtf8(fileName) << std::setw(6)
       << word0High5 << std::setw(6) << byte1 << std::setw(6) << word1Low12 << std::setw(15)
       << timestamp64 << std::setw(15) << delta << std::setw(30) << WideToUtf8(message);
  return line.str();
}

FWLogRecord FWLogsDecoder::ParseRecord(TZANTOGeneration generation, const uint8_t* b) {
  FWLogRecord r;
  r.byte0 = b[0];
  r.byte1 = b[1];
  const uint32_t word0 = U16(b + 2);
  // One word packs two fields: 0x2803 gives file number 3 from the low 11 bits and 5 from the high
  // 5.
  r.fileId = word0 & 0x7FF;
  r.word0High5 = word0 >> 11;
  r.eventId = U16(b + 4);
  const uint32_t word1 = U16(b + 6);
  r.word1Low12 = word1 & 0xFFF;
  r.sequenceId = word1 >> 12;
  r.param1 = U16(b + 8);
  r.param2 = U16(b + 10);
  r.param3 = U32(b + 12);
  const uint32_t raw = U32(b + 16);

  // Keeps the upper half of the last time stamp and replaces the lower. Raw 0xFFFFFFF0 followed by
  // 0x10 gives 0x100000010, a delta of 32 ticks or 0.00032 s.
  m_timestamp = (m_timestamp & ~uint64_t{0xFFFFFFFF}) | raw;
  if (raw < m_lastRaw) m_timestamp += uint64_t{1} << 32;  // the firmware's counter wrapped
  m_lastRaw = raw;
  // A previous stamp of 0 means no record came before, so the first delta is 0.
  r.delta =
      m_previous == 0 ? 0.0 : static_cast<double>(m_timestamp - m_previous) * kFwLogTickSeconds;
  m_previous = m_timestamp;
  r.timestamp64 = m_timestamp;

  const FWlogsFormatingOptions& tables =
      m_versionManager ? m_versionManager->GetFormatingOptions(generation) : NoTables();
  EventFormat format;
  tables.GetEventFormat(static_cast<int>(r.eventId), format);
  const uint32_t values[kFwLogRecordParameters] = {r.param1, r.param2, r.param3};
  ExpandFormatPlaceholders(
      format.format, std::min(format.numberOfArguments, kFwLogRecordParameters), values, r.message);
  tables.GetFileName(static_cast<int>(r.fileId), r.fileName);
  return r;
}

std::string FWLogsDecoder::DecodeRecord(TZANTOGeneration generation, const uint8_t* record) {
  return ParseRecord(generation, record).ToString();
}

std::vector<std::string> FWLogsDecoder::Decode(TZANTOGeneration generation,
                                               const FWlogsBinaryData& block) {
  // Clamped so that a negative or oversized count cannot take the loop outside `data`.
  const int valid = std::clamp(block.count, 0, static_cast<int>(sizeof(block.data)));
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(valid / kFwLogRecordBytes));
  for (int at = 0; at + kFwLogRecordBytes <= valid; at += kFwLogRecordBytes) {
    lines.push_back(DecodeRecord(generation, block.data + at));
  }
  return lines;
}
