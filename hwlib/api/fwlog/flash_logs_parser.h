// FlashLogsParser: one read of the log the camera firmware keeps in its flash (the post-mortem
// log), block after block until the camera has no more, each block decoded and written like the
// RAM log to the shared "FwLogDir" log file in the folder given. Made for one request and then
// deleted, on the requesting thread.
#pragma once

#include "hwlib/base/log_service.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/api/fwlog/fw_log_decoder.h"

class CompositeZANTOHal;

// A read that never ends (a camera that answers every block) stops after this many blocks.
inline constexpr int kMaxFlashLogBlocks = 65536;

class FlashLogsParser {
 public:
  FlashLogsParser(const FWLogsVersionManager* versions, CompositeZANTOHal* hal);

  // The status of the read that ended it: zanto_Firmware_ERROR_NoDataToReturn after a complete
  // read; a folder the log cannot use gives its status before any block is read.
  Zanto::TZANTO_STATUS ParseLogsFromFw(Zanto::TZANTOGeneration generation, const char16_t* folder);

 private:
  CompositeZANTOHal* m_hal;  // borrowed
  FWLogsDecoder m_decoder;
  LogService m_fwLog;
};
