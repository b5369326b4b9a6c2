// The custom-action utility library over the installer stand-in's session.
#include "platform/msi/wcautil.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win32/strings.h"

namespace {

// The one current action of the process. An install of 0 means that no action is initialised.
struct State {
  std::mutex lock;
  MSIHANDLE install = 0;
  std::string logName;
};

State& Current() {
  static State* state = new State;
  return *state;
}

// An 8-bit printf format in the wide formatter's terms: a bare "%s" takes 8-bit text there only as
// "%hs"; "%ls" and every other conversion keep their meaning.
std::u16string WideFormat(LPCSTR format) {
  std::string out;
  for (const char* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != '%') continue;
    // Steps past the '%' to copy the conversion piece by piece: "%-5s" becomes "%-5hs", while
    // "%ls" and "%d" come out unchanged.
    ++p;
    // "%%" is copied as a pair, so its second '%' is not taken for the start of a conversion.
    if (*p == '%') {
      out.push_back('%');
      continue;
    }
    bool sized = false;
    for (; *p && std::string_view("-+ #0123456789.*").find(*p) != std::string_view::npos; ++p)
      out.push_back(*p);
    for (; *p && std::string_view("hlLwzjtI").find(*p) != std::string_view::npos; ++p) {
      out.push_back(*p);
      sized = true;
    }
    // The format ended inside a conversion. Without this break the outer loop's ++p would step
    // past the terminating NUL.
    if (!*p) break;
    if (*p == 's' && !sized) out.push_back('h');
    out.push_back(*p);
  }
  return platform::Utf8ToUtf16(out);
}

std::u16string Format(LPCSTR format, va_list arguments) {
  if (!format) return u"";
  const std::u16string wide = WideFormat(format);
  return platform::VFormatWide(wide.c_str(), arguments);
}

// Does nothing when no action is initialised. The state lock is held throughout, so the handle and
// the log name belong to the same action; it is not recursive, so nothing called from here may use
// WcaGetInstallHandle or WcaIsVerbose.
void Write(const std::u16string& text) {
  State& s = Current();
  std::lock_guard guard(s.lock);
  if (!s.install) return;
  const MSIHANDLE record = MsiCreateRecord(1);
  if (!record) return;
  const std::u16string line = platform::Utf8ToUtf16(s.logName) + u":  " + text;
  MsiRecordSetStringW(record, 0, line.c_str());
  MsiProcessMessage(s.install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

HRESULT WcaInitialize(MSIHANDLE install, LPCSTR logName) {
  if (!logName) return E_INVALIDARG;
  // An unknown handle answers ERROR_INVALID_HANDLE to any property read.
  DWORD size = 0;
  // Only the handle is being tested: a session without this property still answers ERROR_SUCCESS.
  // A failure leaves the current action's state untouched.
  if (MsiGetPropertyW(install, u"ProductCode", nullptr, &size) == ERROR_INVALID_HANDLE)
    return E_INVALIDARG;
  State& s = Current();
  std::lock_guard guard(s.lock);
  s.install = install;
  s.logName = logName;
  return S_OK;
}

UINT WcaFinalize(UINT result) {
  State& s = Current();
  std::lock_guard guard(s.lock);
  // Must be read before the handle is cleared below, since it decides whether a result of 0 can
  // stand. A nonzero result is returned unchanged either way.
  const bool initialised = s.install != 0;
  s.install = 0;
  s.logName.clear();
  return !initialised && result == 0 ? ERROR_INSTALL_FAILURE : result;
}

bool WcaIsInitialized() {
  State& s = Current();
  std::lock_guard guard(s.lock);
  return s.install != 0;
}

MSIHANDLE WcaGetInstallHandle() {
  State& s = Current();
  std::lock_guard guard(s.lock);
  return s.install;
}

// Without an action the handle is 0, which no session has, so the answer is false.
bool WcaIsVerbose() { return platform::msi::SessionVerbose(WcaGetInstallHandle()); }

void WcaLog(LOGLEVEL level, LPCSTR format, ...) {
  if (level == LOGMSG_TRACEONLY) return;
  if (level == LOGMSG_VERBOSE && !WcaIsVerbose()) return;
  va_list arguments;
  va_start(arguments, format);
  const std::u16string text = Format(format, arguments);
  va_end(arguments);
  Write(text);
}

void WcaLogError(HRESULT hr, LPCSTR format, ...) {
  char prefix[32];
  // The longest prefix, "Error 0x80070002: ", takes 18 characters and a NUL, well within the
  // buffer.
  std::snprintf(prefix, sizeof prefix, "Error 0x%x: ", static_cast<unsigned>(hr));
  va_list arguments;
  va_start(arguments, format);
  const std::u16string text = Format(format, arguments);
  va_end(arguments);
  // The prefix is joined after formatting, so it does not disturb the caller's format or
  // arguments.
  Write(platform::Utf8ToUtf16(prefix) + text);
}

HRESULT WcaGetProperty(LPCWSTR name, LPWSTR* value) {
  if (!name || !value) return E_INVALIDARG;
  *value = nullptr;
  const MSIHANDLE install = WcaGetInstallHandle();
  if (!install) return E_FAIL;
  DWORD length = 0;
  UINT error = MsiGetPropertyW(install, name, nullptr, &length);
  // The value may grow between the two reads: ask again with the new length.
  for (int attempt = 0; attempt < 4 && error == ERROR_SUCCESS; ++attempt) {
    // The reported length leaves out the NUL: a value of 5 units needs a buffer of 6.
    DWORD size = length + 1;
    LPWSTR text = new (std::nothrow) WCHAR[size];
    if (!text) return E_OUTOFMEMORY;
    error = MsiGetPropertyW(install, name, text, &size);
    if (error == ERROR_SUCCESS) {
      *value = text;
      return S_OK;
    }
    delete[] text;
    // On this error size holds the new length. Resetting error to ERROR_SUCCESS is what lets the
    // loop try again.
    if (error == ERROR_MORE_DATA) {
      length = size;
      error = ERROR_SUCCESS;
    }
  }
  // ERROR_SUCCESS here means that all four attempts found the value grown, which is reported as
  // ERROR_MORE_DATA.
  return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? ERROR_MORE_DATA : error);
}

HRESULT WcaSetProperty(LPCWSTR name, LPCWSTR value) {
  const MSIHANDLE install = WcaGetInstallHandle();
  if (!install) return E_FAIL;
  // A null or empty value removes the property; a null or empty name comes back as a failed
  // HRESULT.
  const UINT error = MsiSetPropertyW(install, name, value);
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// Matches the new[] in WcaGetProperty; null is allowed.
void ReleaseStr(LPWSTR text) { delete[] text; }
