// Per-thread last error, the Win32 error codes and the HRESULT values and helpers the system uses.
// Family-specific codes (registry, setup, USB, ...) live in the family's own headers.
#pragma once

#include "platform/win32/types.h"

// Read this directly after the failing call: the thread has a single slot, and any later
// SetLastError on it overwrites the value.
DWORD GetLastError();
void SetLastError(DWORD error);

// The calling thread's error mode. Nothing here shows error boxes, so the mode is only kept and
// given back; SEM_FAILCRITICALERRORS is the only flag callers set.
constexpr DWORD SEM_FAILCRITICALERRORS = 0x0001;
// Each flag is a separate bit, so they can be combined with | into one mode.
constexpr DWORD SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr DWORD SEM_NOOPENFILEERRORBOX = 0x8000;
DWORD GetThreadErrorMode();
// FALSE with ERROR_INVALID_PARAMETER for other flags (nothing changed).
BOOL SetThreadErrorMode(DWORD newMode, LPDWORD oldMode);

// Win32 error codes.
constexpr DWORD ERROR_SUCCESS = 0;
// Same value as ERROR_SUCCESS, so the two names are interchangeable in comparisons.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Distinct from ERROR_OUTOFMEMORY: this one converts to 0x80070008, which does not compare equal
// to E_OUTOFMEMORY, while 14 converts to exactly that value.
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INVALID_ACCESS = 12;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_BAD_UNIT = 20;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
constexpr DWORD ERROR_BUSY = 170;
// SHGetKnownFolderPath accepts this result from directory creation as success.
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_NO_SUCH_DEVICE = 433;
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Reports that an overlapped operation has started and is still running. HRESULT_FROM_WIN32 would
// nevertheless make it a failure, 0x800703E5, so test for it before converting.
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_FILE_INVALID = 1006;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;
// Despite the prefix, this is a plain Win32 code: HRESULT_FROM_WIN32 gives it FACILITY_WIN32, not
// FACILITY_RPC.
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD RPC_S_CALL_FAILED = 1726;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_INVALID_STATE = 5023;

// HRESULT layout: severity bit 31, facility bits 16-26, code bits 0-15.
constexpr DWORD FACILITY_NULL = 0;
constexpr DWORD FACILITY_RPC = 1;
constexpr DWORD FACILITY_DISPATCH = 2;
constexpr DWORD FACILITY_ITF = 4;
// Shifted left by 16, this gives the 7 in values of the form 0x8007xxxx.
constexpr DWORD FACILITY_WIN32 = 7;
constexpr DWORD SEVERITY_SUCCESS = 0;
constexpr DWORD SEVERITY_ERROR = 1;

// HRESULT is signed and the severity bit is its sign bit, so the sign alone decides. S_FALSE (1)
// also succeeds, which makes a comparison with S_OK the stricter test.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// The cast to unsigned makes the shift bring in zeros, leaving 0 or 1; shifting a negative signed
// value would give -1 and never match.
constexpr bool IS_ERROR(HRESULT hr) { return static_cast<DWORD>(hr) >> 31 == SEVERITY_ERROR; }
// 0x80070057 gives 87. The result is a Win32 code only when the facility is FACILITY_WIN32: E_FAIL
// gives 0x4005, which is not one.
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFF; }
// For 0x80070057 the shift leaves 0x8007, and the mask removes the severity bit to leave 7.
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFF; }
constexpr DWORD HRESULT_SEVERITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 31) & 1; }
// The parts are combined without masking, so each must fit its field; a code above 0xFFFF would
// change the facility bits. Severity 1, facility 7 and code 87 give 0x80070057.
constexpr HRESULT MAKE_HRESULT(DWORD severity, DWORD facility, DWORD code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
// Error codes become FACILITY_WIN32 failures; 0 and values that already look like an HRESULT
// (top bit set) pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // The signed comparison catches both 0 and values with the top bit set, so converting a failure
  // HRESULT a second time does no harm. Error 5 is positive and becomes 0x80070005. Only the low
  // 16 bits of a positive code survive.
  return static_cast<HRESULT>(error) <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

constexpr HRESULT S_OK = 0;
// A success value other than S_OK; as a positive number it would be turned into a failure by
// HRESULT_FROM_WIN32, so never pass it there.
constexpr HRESULT S_FALSE = 1;
// The failure literals exceed the signed 32-bit range, so they are written as unsigned and cast to
// the negative values that FAILED expects.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
constexpr HRESULT E_CHANGED_STATE = static_cast<HRESULT>(0x8000000Cu);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// This value and the next three carry FACILITY_WIN32 with the codes 5, 6, 14 and 87, so they equal
// the converted Win32 errors.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The RPC_E values carry FACILITY_RPC, so HRESULT_CODE of one of them is not a Win32 error.
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

// Checks the conversion at compile time: 1722 is 0x6BA and 87 is 0x57, so a wrong shift, mask or
// constant stops the build.
static_assert(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) == static_cast<HRESULT>(0x800706BAu));
static_assert(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) == E_INVALIDARG);
