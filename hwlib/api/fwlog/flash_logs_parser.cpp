/*
 * Reads the flash log block by block through the hardware layer and writes each decoded line at
 * INFO to a logger whose folder is set first.
 */
#include "hwlib/api/fwlog/flash_logs_parser.h"

#include "hwlib/api/fwlog/fw_logs_thread.h"
#include "hwlib/hal/utility/composite_hal.h"

using namespace Zanto;

FlashLogsParser::FlashLogsParser(const FWLogsVersionManager* versions, CompositeZANTOHal* hal)
    : m_hal(hal), m_decoder(versions), m_fwLog(kFwLogLoggerName) {}

TZANTO_STATUS FlashLogsParser::ParseLogsFromFw(TZANTOGeneration generation,
                                               const char16_t* folder) {
  m_fwLog.SetLogLevel(LogLevel_Info);
  TZANTO_STATUS status = m_fwLog.SetLogDirectory(folder);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  if (!m_hal) return zantoSuccess;
  FWlogsBinaryData block{};
  status = m_hal->GetFwLogFromFlash(0, block);
  // `index` is the block to fetch next: once blocks 0 to 65535 are written, the loop gives up
  // instead of asking for block 65536.
  for (int index = 1; status == zantoSuccess; ++index) {
    // One decoder serves the whole read, so time stamps and deltas run on across block borders.
    for (const std::string& line : m_decoder.Decode(generation, block)) {
      ZLOG_TO(m_fwLog.GetLogger(), ::log4cxx::Level::getInfo(), line);
    }
    if (index >= kMaxFlashLogBlocks) {
      ZLOG_ERROR("The flash log did not end after " << index << " blocks");
      ZLOG_RETURNING(zantoFailure);
      return zantoFailure;
    }
    status = m_hal->GetFwLogFromFlash(index, block);
  }
  return status;
}
