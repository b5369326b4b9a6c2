/*
 * Prints the tool's help, version reports and work-flow outcomes. PrintWorkFlowResult is the
 * central step: a result from 0 to 99 selects the success text of its work flow, and anything else
 * goes to PrintRetError, which adds the library's status when there is one. The version records
 * are passed in by the caller, so nothing here talks to the camera. Output goes through the
 * FLASHTOOL_EMIT macro at one fixed level.
 */
#include "tools/flashtool/message_display.h"

#include <utility>

#include "service/common/win32_helpers.h"
#include "tools/flashtool/tool_log.h"

#define EMIT(...) FLASHTOOL_EMIT(1, __VA_ARGS__)
// The text is an argument and not the format, so a percent sign in it is printed as it stands.
#define EMIT_TEXT(text) FLASHTOOL_EMIT(1, "%s", (text))

namespace {

const char* StatusText(int32_t status) {
  // Rows match by exact value only. 1000 and 4999, or 5000 and 9999, look like the ends of ranges
  // but are ordinary rows: 1200 has no row and gives "Unknown". The returned texts are literals,
  // so callers may keep the pointer.
  static const std::pair<int32_t, const char*> kRows[] = {
      {0, "Zanto Camera status: Success\n\n"},
      {1000, "Zanto Camera status: Error start\n\n"},
      {1010, "Zanto Camera status: Operation failure\n\n"},
      {1020, "Zanto Camera status: Received null argument\n\n"},
      {1030, "Zanto Camera status: Received wrong argument\n\n"},
      {1040, "Zanto Camera status: Out of memory error\n\n"},
      {1050, "Zanto Camera status: Invalid value\n\n"},
      {1060, "Zanto Camera status: Value is out of range\n"},
      {1070, "Zanto Camera status: Time out\n"},
      {1080, "Zanto Camera status: Feature is not implemented\n"},
      {1090, "Zanto Camera status: Feature is not supported\n"},
      {1100, "Zanto Camera status: Feature not initialized\n"},
      {1110, "Zanto Camera status: Value not found\n"},
      {1120, "Zanto Camera status: Requested object already opened/exists\n"},
      {1130, "Zanto Camera status: Requested device not connected\n"},
      {1140, "Zanto Camera status: Sync function called at async scope and vice versa\n"},
      {1150, "Zanto Camera status: Device not configured\n"},
      {1160, "Zanto Camera status: Item unavailable\n"},
      {1170, "Zanto Camera status: Supported in internal build only\n"},
      {1180, "Zanto Camera status: Firmware version not supported\n"},
      {1190, "Zanto Camera status: Buffer is too small\n"},
      {1210, "Zanto Camera status: Cannot set current profile\n"},
      {1220, "Zanto Camera status: Cannot start stream\n"},
      {1240, "Zanto Camera status: Second stream of same type not allowed\n"},
      {1250, "Zanto Camera status: DFU failed, OEM ID mismatch\n"},
      {1260, "Zanto Camera status: Object not exist\n"},
      {1270, "Zanto Camera status: Stream of same type already exist\n"},
      {1280, "Zanto Camera status: Camera is in recovery mode\n"},
      {1290, "Zanto Camera status: Camera MF create attributes failed\n"},
      {1300, "Zanto Camera status: Camera MF create device source activate\n"},
      {1310, "Zanto Camera status: Camera create device\n"},
      {1320, "Zanto Camera status: Camera activate current HW color configuration failed\n"},
      {1420, "Zanto Camera status: Getting FW data failed\n"},
      {2000, "Zanto Camera status: Firmware updated failed\n"},
      {2010, "Zanto Camera status: Install driver failed\n"},
      {2020, "Zanto Camera status: DFU mode detected while not expected\n"},
      {2030, "Zanto Camera status: DFU get status failed\n"},
      {3010, "Zanto Camera status: Old calibration\n"},
      {4999, "Zanto Camera status: Error end\n"},
      {5000, "Zanto Camera status: Warning start\n"},
      {5010, "Zanto Camera status: Already initialized\n"},
      {5020, "Zanto Camera status: Already exist\n"},
      {9999, "Zanto Camera status: warning end\n"},
  };
  for (const auto& [value, text] : kRows) {
    if (value == status) return text;
  }
  // Ends with a newline like the rows, since printZantoStatus adds none.
  return "Zanto Camera status: Unknown\n";
}

}  // namespace

namespace MessageDisplay {

std::string HardwareTypeName(int32_t hwType) {
  // Each family has a bare name, a first block and a later block that continues its numbering. For
  // QS, 2 to 9 give QS1 to QS8, and 100 to 107 go on with QS9 to QS16 (100 - 91 = 9).
  if (hwType == 1) return "QS";
  if (hwType >= 2 && hwType <= 9) return "QS" + std::to_string(hwType - 1);
  if (hwType >= 100 && hwType <= 107) return "QS" + std::to_string(hwType - 91);
  // The QSP family follows the same pattern: 11 gives QSP1, 18 gives QSP8, 200 gives QSP9 and 207
  // gives QSP16.
  if (hwType == 10) return "QSP";
  if (hwType >= 11 && hwType <= 18) return "QSP" + std::to_string(hwType - 10);
  if (hwType >= 200 && hwType <= 207) return "QSP" + std::to_string(hwType - 191);
  if (hwType == 19) return "PRQ";
  static const char* const kPrq[] = {"PRQ14A", "PRQ14B", "PRQ14C", "PRQ15A", "PRQ15B", "PRQ15C"};
  // The range has to match the array above: 20 is the first entry and 25 the sixth and last.
  // Adding a name means moving the upper bound too.
  if (hwType >= 20 && hwType <= 25) return kPrq[hwType - 20];
  return "HWType_None";
}

// Printed for a help request, and by PrintWorkFlowResult for work flows without a success text of
// their own. The option list is plain text, so it has to be kept in step with the command line by
// hand.
void PrintHelp() {
  EMIT_TEXT("\n=========\n");
  EMIT_TEXT("Usage:   \n");
  EMIT_TEXT("=========\n");
  EMIT_TEXT("-oemId:oemid1[,oemid2...]    Burn new version firmware image\n");
  EMIT_TEXT("-isConnected                 Check camera connection status\n");
  EMIT_TEXT("-reset                       Reset camera\n");
  EMIT_TEXT(
      "-cmpVer\t\t\t\t\t   Compare File version with FW Version.\n \t\t\t0:same versions, 1:Update "
      "Required, 2:Downgrade Required (use -force) \n");
  EMIT_TEXT("-printVer                    Print version information\n");
  EMIT_TEXT("-force                       Force burn firmware image; Allow downgrade\n");
  EMIT_TEXT(
      "-confirmed                   FW Update is confirmed no verification questions will be "
      "displayed\n");
  EMIT_TEXT("-updateRegistry              Update Required Registry Keys after Flashtool\n");
  EMIT_TEXT("-checkSetup                  Check Setup checks mft0 exists and is registered\n");
  EMIT_TEXT("-log:LogDirectory            Write log to the specified directory\n");
  EMIT_TEXT("/help or /? or -?            Get help info for the tool\n");
}

void PrintHeader(const std::string& title) {
  EMIT_TEXT("\n\n**********************************************************\n");
  // Blank on Windows; here the product version, so a transcript names the tool that wrote it.
  EMIT("Flashtool %s\n", FlashtoolProductVersion().c_str());
  EMIT("%s:   \n", title.c_str());
  EMIT_TEXT("**********************************************************\n\n");
}

// Shows both sides of a comparison, camera first. It prints the numbers as given and draws no
// conclusion; the caller adds the verdict line.
void PrintValidate(VersionInfoPrint camera, Zanto::FWRevisionInfo file) {
  const Zanto::FWRevisionInfo& c = camera.fwRevision;
  EMIT_TEXT("\n====================================\n");
  EMIT_TEXT("Camera Firmware Version:   \n");
  EMIT_TEXT("====================================\n");
  EMIT("Camera FW Version      =  %d.%d.%d.%d\n", c.major, c.minor, c.build, c.revision);
  EMIT_TEXT("\n====================================\n");
  EMIT_TEXT("Firmware file Version:   \n");
  EMIT_TEXT("====================================\n");
  EMIT("File FW Version      =  %d.%d.%d.%d\n\n", file.major, file.minor, file.build,
       file.revision);
}

// States that the camera is connected without testing it, so it belongs after a successful version
// read.
void PrintVersion(VersionInfoPrint camera) {
  const Zanto::FWRevisionInfo& f = camera.fwRevision;
  const Zanto::DLLRevisionInfo& d = camera.dllRevision;
  const Zanto::HWRevisionInfo& h = camera.hwRevision;
  EMIT_TEXT("Camera Connection State = Connected\n");
  EMIT_TEXT("\n====================================\n");
  EMIT_TEXT("Camera Firmware/Hardware Version:   \n");
  EMIT_TEXT("====================================\n\n");
  EMIT("FW Version      =  %d.%d.%d.%d\n", f.major, f.minor, f.build, f.revision);
  // The serial number is printed in hexadecimal; the cast makes the argument match %llx whatever
  // integer type the record uses.
  EMIT("SerialNumber    =  %llx\n", static_cast<unsigned long long>(f.moduleSerial));
  EMIT("size            =  %d\n\n", f.gvdSize);
  EMIT_TEXT(("HW Type         =  " + HardwareTypeName(h.hwType) + "\n\n").c_str());
  // Hexadecimal without a "0x" prefix: an id of 32902 appears as 8086. To give such a value back
  // on the command line, the prefix has to be added, or it is read as decimal.
  EMIT("OEM ID          =  %x\n", static_cast<uint32_t>(h.oemId));
  EMIT("ASIC Version    =  %x\n\n", static_cast<uint32_t>(h.asicVersion));
  EMIT_TEXT("\n====================================\n");
  EMIT_TEXT("Zanto Camera DLL Version:   \n");
  EMIT_TEXT("====================================\n\n");
  EMIT("DLL Version     =  %d.%d.%d.%d\n", d.major, d.minor, d.build, d.revision);
}

// Two codes with separate meanings: `result` is the tool's, `status` the library's. Result -3 with
// status 1280 prints "Failed to init camera" and then that the camera is in recovery mode. Status
// 0 is left out, because a "Success" line would contradict the failure above it.
void PrintRetError(int result, Zanto::TZANTO_STATUS status) {
  EMIT_TEXT(GetExitCodeMessage(result).c_str());
  EMIT_TEXT("\n");
  if (static_cast<int32_t>(status) != 0) printZantoStatus(status);
}

void PrintWorkFlowResult(CommandMgrBase::WORK_FLOW workFlow, int result,
                         Zanto::TZANTO_STATUS status, VersionInfoPrint camera,
                         Zanto::FWRevisionInfo file) {
  // The cases below use the numbers of WORK_FLOW, so renumbering that enumeration would silently
  // attach the wrong texts.
  const int flow = static_cast<int>(workFlow);
  // The band is wider than 0 because a comparison answers 1 or 2 without having failed. Result
  // 101, the same version, lies outside it and is reported as a warning below.
  if (result >= 0 && result <= 99) {
    switch (flow) {
      case 0:
      case 3:
        EMIT_TEXT("\n\nCamera Connection State = Connected\n");
        EMIT_TEXT("OEM ID matches\n");
        if (flow == 0) EMIT_TEXT("FW Version is new\n");
        EMIT_TEXT("\n\nBurn The New FW Image Completed Successfully\n");
        return;
      case 1:
        EMIT_TEXT("Camera Connection State = Connected\n\n");
        return;
      case 2:
        PrintVersion(camera);
        return;
      case 4:
        EMIT_TEXT("Reset Camera completed successfully\n");
        return;
      case 5:
        // Both versions are printed for each of the outcomes, before the line that interprets
        // them.
        PrintValidate(camera, file);
        if (result == 0) {
          EMIT_TEXT("Same file version and camera FW version no updated required.\n");
        } else if (result == 1) {
          EMIT_TEXT("File version greater than camera version, Upgrade is recommended.\n");
        } else if (result == 2) {
          EMIT_TEXT("Camera version greater than file version. To downgrade use -force\n");
        } else {
          // WFCompareVersions gives only 0, 1 or 2 within this band; this branch shows the number
          // if another value arrives.
          EMIT("Internal error. status %d\n", result);
        }
        return;
      case 6:
        EMIT_TEXT("Registry Keys Were updated successfully\n\n");
        return;
      case 8:
        EMIT_TEXT("\n\nCamera Connection State = Recovery\n");
        EMIT_TEXT("\n\nRecovery Completed Successfully\n");
        return;
      case 10:
        EMIT_TEXT("\n\nMFT0 files exist and are Registered\n");
        return;
      default:  // 7 help, 9 and any other value
        PrintHelp();
        return;
    }
  }
  // Reached by negative codes and by those above 99. A burn that ends in 101 prints its message
  // and then "Warn!", one that ends in -4 prints its message and then "Failed!".
  PrintRetError(result, status);
  // Only the work flows that burn get the closing verdict; for others, such as a connection check,
  // the message from PrintRetError stands alone.
  if (flow == 0 || flow == 3 || flow == 8) {
    if (result < 0) EMIT_TEXT("\n\nFailed!\n\n");
    if (result > 99) EMIT_TEXT("\n\nWarn!\n\n");
  } else if (flow == 9) {
    PrintHelp();
  }
}

}  // namespace MessageDisplay

// Prints a line for success as well; PrintRetError is what keeps status 0 away from it.
void printZantoStatus(Zanto::TZANTO_STATUS status) {
  EMIT_TEXT(StatusText(static_cast<int32_t>(status)));
}

// The wide product version of the current module as UTF-8. When it cannot be read, the exception
// is turned into "0.0.0", so a header can be printed all the same.
std::string FlashtoolProductVersion() {
  try {
    return WideToUtf8(kolva::win32::Module::GetCurrent().GetProductVersion());
  } catch (const std::exception&) {
    return "0.0.0";
  }
}
