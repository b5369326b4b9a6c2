// UUIDs as the RPC run time makes and writes them: random (version 4) UUIDs, and their text form
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces. The text is allocated by
// the run time and freed with RpcStringFreeW.
#pragma once

#include "platform/com/guiddef.h"
#include "platform/win32/types.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
typedef WCHAR* RPC_WSTR;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
// No source of randomness answered.
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// A new random UUID (version 4, variant 10xx).
RPC_STATUS UuidCreate(UUID* uuid);
// The 36-character text of `uuid`; *text is the caller's, to free with RpcStringFreeW.
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);
// Frees a text of the run time and clears the pointer; a null text is left alone.
RPC_STATUS RpcStringFreeW(RPC_WSTR* text);
