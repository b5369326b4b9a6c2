// The vocabulary the firmware tool's parts share: work flows, the version comparison, the camera's
// revision records, the result codes with their texts, and wide-to-UTF-8 text.
#pragma once

#include <cstdint>
#include <string>

#include "hwlib/legacy/api/zanto_dll.h"

// The command manager derives from it, so the enumeration reads CommandMgr::WORK_FLOW.
struct CommandMgrBase {
  enum WORK_FLOW : int32_t {
    WF_UPDATE_FW = 0,
    WF_CONNECTION_CHECK = 1,
    WF_PRINT_VERSION = 2,
    WF_VALIDATE = 3,  // never chosen; the printer treats it as a burn without the version line
    WF_RESET = 4,
    WF_COMPARE_VERSIONS = 5,
    WF_UPDATE_REGISTRY = 6,
    WF_HELP = 7,
    WF_RECOVERY = 8,
    WF_USAGE = 9,  // never chosen; the printer shows the help
    WF_CHECK_SETUP = 10,
    // No work flow chosen (the log option failed, argument 1 matched nothing, an empty id list).
    WF_NONE = 11,
  };
};

enum CompareFWVersions : int32_t {
  FW_VERSIONS_SAME = 0,
  FW_UPDATE_REQUIRED = 1,
  FW_DOWNGRADE_REQUIRED = 2,
};

// The camera's revision records as GetRevision fills them.
struct VersionInfoPrint {
  Zanto::FWRevisionInfo fwRevision;
  Zanto::DLLRevisionInfo dllRevision;
  Zanto::HWRevisionInfo hwRevision;
};

// Result codes of the work flows; the process exit status is the code's low 8 bits.
namespace FlashtoolResult {
inline constexpr int kSuccess = 0;
inline constexpr int kSameVersion = 101;
inline constexpr int kInvalidParameter = -1;
inline constexpr int kOemIdMismatch = -2;
inline constexpr int kInitCameraFailed = -3;
inline constexpr int kCameraFailure = -4;
inline constexpr int kDowngradeNotForced = -5;
inline constexpr int kServiceStartFailed = -7;
inline constexpr int kBadImageFile = -8;
inline constexpr int kNoConfirmation = -13;
inline constexpr int kRecoveryRequired = -16;
inline constexpr int kReadOemInfoFailed = -17;
inline constexpr int kInvalidLogPath = -19;
inline constexpr int kLogFileFailed = -20;
inline constexpr int kNotInRecovery = -102;
inline constexpr int kRegistryFailed = -1001;
inline constexpr int kRegistryAccessDenied = -1002;
inline constexpr int kRegistryPathInvalid = -1003;
inline constexpr int kMft0Missing = -1004;
inline constexpr int kMft0NotRegistered = -1005;
inline constexpr int kGeneralError = -10000;
}  // namespace FlashtoolResult

// The table's text for `code`, or "Unknown Error. status=<code>".
std::string GetExitCodeMessage(int code);
// UTF-16 to UTF-8 over the whole string, embedded nulls included; unpaired surrogates become
// U+FFFD.
std::string WideToUtf8(const std::u16string& text);
// UTF-8 to UTF-16; a sequence that is not UTF-8 becomes U+FFFD, never an error.
std::u16string Utf8ToWide(const std::string& text);
