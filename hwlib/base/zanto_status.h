// Status codes of the hardware library. The numbers are part of the exported interface:
// importers compare them, so none may ever change.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "hwlib/base/zanto_status_common.h"

namespace Zanto {

// Every status: the ones both generations have, then this generation's own. Names that share a
// value are aliases.
#define ZANTO_STATUS_TABLE(X)                             \
  ZANTO_STATUS_COMMON_TABLE(X)                            \
  X(zantoFailedToRegisterErrorEvents, 1450)               \
  X(zantoExposurePriorityWasChangedToApplySyncMode, 1460) \
  X(zantoTempraryFailureTryToRecallFunction, 1470)        \
  X(zantoCameraNotFound, 1480)                            \
  X(zanto_Firmware_ERROR_PmbVersionNotSupported, 4034)    \
  X(zanto_Firmware_ERROR_PmbIsEmpty, 4035)                \
  X(zanto_Firmware_ERROR_SummingEventTimeout, 4041)       \
  X(zanto_Firmware_ERROR_MorvelaTemperature, 4042)        \
  X(zanto_Firmware_ERROR_MorvelaWaitNoErrorFail, 4043)    \
  X(zanto_Firmware_ERROR_MorvelaOACStableFail, 4044)      \
  X(zanto_Firmware_ERROR_PellorNoFrames, 4045)            \
  X(zanto_Firmware_ERROR_VerifyOtp, 4046)                 \
  X(zanto_Firmware_ERROR_NotEnoughSamples, 4047)          \
  X(zanto_Firmware_ERROR_MorvelaMSafeOnStart, 4048)       \
  X(zanto_Firmware_ERROR_SDSCorrupted, 4049)              \
  X(zanto_Firmware_ERROR_SDSVerifyFailed, 4050)           \
  X(zanto_Firmware_ERROR_IllegalHwState, 4051)            \
  X(zanto_Firmware_etCONTINUE_SAFE_ERROR, 4513)           \
  X(zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR, 4513)     \
  X(zanto_Firmware_etPELLOR_HUNG, 4514)                   \
  X(zanto_Firmware_ERROR_etPELLOR_HUNG, 4514)             \
  X(zanto_Firmware_etPELLOR_CONTINUES_HUNG, 4515)         \
  X(zanto_Firmware_ERROR_etPELLOR_CONTINUES_HUNG, 4515)   \
  X(zanto_Firmware_ERROR_etPJ_EYESAFETY_CHKRHARD, 4516)   \
  X(zanto_Firmware_ERROR_etMIPI_PCAM_ERR, 4517)           \
  X(zanto_Firmware_ERROR_etMIPI_TCAM_ERR, 4518)           \
  X(zanto_Firmware_ERROR_END, 4519)                       \
  X(Last, 10000)

ZANTO_DECLARE_STATUS_ENUMERATION();

// 1001 to 4998 is a failure when a camera part is opened; 0 and the warnings count as success.
constexpr bool IsOpenFailure(TZANTO_STATUS status) {
  return status > zanto_ERROR_START && status < zanto_ERROR_END;
}

}  // namespace Zanto
