// The guards at the SDK boundary of the camera module: nothing but a status, a count or a pointer
// may leave an SDK-facing operation, so each runs its body through one of these, which log the
// exception and turn it into the operation's result.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/qvr_base.h"
#include "core/qvr_capture.h"
#include "core/qvr_projection.h"
#include "platform/com/atl/atlbase.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"
#include "service/common/exceptions.h"

namespace nox {

namespace detail {
// The guard's source name, signature texts and lines (below, at each handler). They are fixed:
// the module's log readers know each case by them, so they stay as written here whatever this
// compiler calls the functions.
inline constexpr const char* kSdkGuardFile = "QvrSafeExecute";
inline constexpr const char* kSafeExecuteExText =
    "qvrStatus nox::SafeExecuteEx(std::function<qvrStatus ()>)";

inline void LogSdkFailure(const char* text, int line, const char* function) {
  TSSDK_LOG_TEXT_AT(qvrlog::kError, kSdkGuardFile, line, function, text);
}

inline std::string AtlFailureText(HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, "CAtlException: (error 0x%08x)", static_cast<unsigned>(hr));
  return text;
}

// The function text of one SafeExecute instance's log records.
template <class T, T D>
inline const char* SafeExecuteText() {
  return __PRETTY_FUNCTION__;
}
template <>
inline const char* SafeExecuteText<int, -1>() {
  return "int nox::SafeExecute<int, -1>(std::function<int ()>)";
}
template <>
inline const char* SafeExecuteText<int, 0>() {
  return "int nox::SafeExecute<int, 0>(std::function<int ()>)";
}
template <>
inline const char* SafeExecuteText<QVRCapture::Device*, nullptr>() {
  return "QVRCapture::Device *nox::SafeExecute<QVRCapture::Device *, (QVRCapture::Device "
         "*)nullptr>(std::function<QVRCapture::Device *()>)";
}
template <>
inline const char* SafeExecuteText<QVRProjection*, nullptr>() {
  return "QVRProjection *nox::SafeExecute<QVRProjection *, (QVRProjection "
         "*)nullptr>(std::function<QVRProjection *()>)";
}
template <>
inline const char* SafeExecuteText<void*, nullptr>() {
  return "void *nox::SafeExecute<void *, (void *)nullptr>(std::function<void *()>)";
}
}  // namespace detail

// The status an SDK caller gets for a camera status exception: the SDK status it carries as it is
// (a warning included), and a hardware status (1000 and up) as its SDK failure, never as the
// positive value a caller would read as a warning.
inline qvrStatus SdkBoundaryStatus(int32_t status) {
  constexpr int32_t kFirstHardwareStatus = 1000;
  return status >= kFirstHardwareStatus ? SdkStatusOf(status) : status;
}

// Runs `fn` and passes its status on. A camera status exception becomes SdkBoundaryStatus of
// its status, a Win32 exception its code (an HRESULT stays negative, a Win32 error positive),
// another std::exception -1. The COM error type becomes its HRESULT (E_FAIL should it carry a
// success), anything else -1. `fn` is destroyed before the guard returns.
inline qvrStatus SafeExecuteEx(std::function<qvrStatus()> fn) {
  const std::function<qvrStatus()> body = std::move(fn);
  try {
    return body();
  } catch (const CameraStatusException& e) {
    detail::LogSdkFailure(e.what(), 16, detail::kSafeExecuteExText);
    return SdkBoundaryStatus(e.Status());
  } catch (const kolva::win32::Win32Exception& e) {
    detail::LogSdkFailure(e.what(), 19, detail::kSafeExecuteExText);
    return static_cast<qvrStatus>(e.Code());
  } catch (const std::exception& e) {
    detail::LogSdkFailure(e.what(), 22, detail::kSafeExecuteExText);
    return -1;
  } catch (const ATL::CAtlException& e) {
    const HRESULT hr = e.m_hr;
    detail::LogSdkFailure(detail::AtlFailureText(hr).c_str(), 25, detail::kSafeExecuteExText);
    return FAILED(hr) ? static_cast<qvrStatus>(hr) : static_cast<qvrStatus>(E_FAIL);
  } catch (...) {
    detail::LogSdkFailure("Unknown exception", 28, detail::kSafeExecuteExText);
    return -1;
  }
}

// A body that returns nothing: completed is 0.
inline qvrStatus SafeExecuteVoid(std::function<void()> fn) {
  return SafeExecuteEx([body = std::move(fn)]() -> qvrStatus {
    body();
    return 0;
  });
}

// Runs `fn` and returns its result; any failure, of whatever kind, becomes D.
template <class T, T D>
T SafeExecute(std::function<T()> fn) {
  const std::function<T()> body = std::move(fn);
  try {
    return body();
  } catch (const std::exception& e) {
    detail::LogSdkFailure(e.what(), 39, detail::SafeExecuteText<T, D>());
    return D;
  } catch (const ATL::CAtlException& e) {
    detail::LogSdkFailure(detail::AtlFailureText(e.m_hr).c_str(), 42,
                          detail::SafeExecuteText<T, D>());
    return D;
  } catch (...) {
    detail::LogSdkFailure("Unknown exception", 45, detail::SafeExecuteText<T, D>());
    return D;
  }
}

}  // namespace nox
