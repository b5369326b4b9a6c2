// The SDK status values the core's services return (0 and above is success, positive values
// are warnings).
#pragma once

#include "core/qvr_base.h"

constexpr qvrStatus QVR_STATUS_NO_ERROR = 0;
constexpr qvrStatus QVR_STATUS_FEATURE_UNSUPPORTED = -1;
constexpr qvrStatus QVR_STATUS_PARAM_UNSUPPORTED = -2;
constexpr qvrStatus QVR_STATUS_ITEM_UNAVAILABLE = -3;
constexpr qvrStatus QVR_STATUS_HANDLE_INVALID = -101;
constexpr qvrStatus QVR_STATUS_ALLOC_FAILED = -102;
constexpr qvrStatus QVR_STATUS_EXEC_INPROGRESS = -302;
constexpr qvrStatus QVR_STATUS_EXEC_TIMEOUT = -303;
constexpr qvrStatus QVR_STATUS_POWER_UID_ALREADY_REGISTER = -701;
constexpr qvrStatus QVR_STATUS_POWER_UID_NOT_REGISTERED = -702;
constexpr qvrStatus QVR_STATUS_POWER_ILLEGAL_STATE = -703;
constexpr qvrStatus QVR_STATUS_POWER_PROVIDER_NOT_EXISTS = -704;
