// The pieces every non-ATL COM object of the service and the SDK module is built on: the IUnknown
// half of an object with one interface, the deleter through which a std::shared_ptr owns one COM
// reference, and the call guard that turns every exception of a method's body into the method's
// HRESULT, so that no exception ever leaves a COM method.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/com/atl/atlbase.h"
#include "platform/com/unknwn.h"
#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"

namespace nox {

// Implements IUnknown for an object whose only interface is I (its id *piid). The count starts
// at 1: the creator holds the first reference and hands it out without another AddRef.
template <class I, const IID* piid>
class UnknownBase : public I {
 public:
  UnknownBase() = default;
  UnknownBase(const UnknownBase&) = delete;
  UnknownBase& operator=(const UnknownBase&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *piid)) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(m_refCount.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  // Returns what the decrement produced, never a fresh read: another thread may change it.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      delete this;
      return 0;
    }
    return static_cast<ULONG>(left);
  }

  virtual ~UnknownBase() = default;

 private:
  std::atomic<LONG> m_refCount{1};
};

// The deleter of a std::shared_ptr that owns one reference of a COM (or SDK) interface.
template <class I>
struct Releaser {
  void operator()(I* p) const {
    if (p) p->Release();
  }
};

// Takes one reference of `p` and hands it at once to a shared pointer that gives it back with
// its last copy; an empty pointer for null. Should the shared pointer's own allocation fail,
// the reference is given back before the failure leaves.
template <class I>
std::shared_ptr<I> AddRefShared(I* p) {
  if (!p) return {};
  p->AddRef();
  return std::shared_ptr<I>(p, Releaser<I>());  // releases p itself when it cannot allocate
}

namespace com {

namespace detail {
inline constexpr const char* kGuardFunction =
    "long nox::com::SafeExecuteEx(std::function<long ()>)";

inline void LogCaught(const char* text, int line) {
  TSSDK_LOG_TEXT_AT(qvrlog::kError, __FILE__, line, kGuardFunction, text);
}

inline std::string AtlText(HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, "CAtlException: (error 0x%08x)", static_cast<unsigned>(hr));
  return text;
}
}  // namespace detail

// Runs `body` and passes its own result on unchanged. An exception becomes, by the first row
// that matches: a camera status exception its SDK status (as the HRESULT, as it is; a hardware
// status it carries goes through SdkStatusOf, so a camera's failure is a failure); a null-pointer
// exception E_POINTER; another invalid argument E_INVALIDARG; a lost weak reference 0x80000037;
// another std::exception E_FAIL; the ATL error its (failed) HRESULT; anything else E_FAIL. Each
// row first logs the exception's text at error level as a plain message.
inline HRESULT SafeExecuteEx(std::function<HRESULT()> body) {
  try {
    return body();
  } catch (const CameraStatusException& e) {
    detail::LogCaught(e.what(), __LINE__);
    return static_cast<HRESULT>(SdkStatusOf(e.Status()));
  } catch (const nullptr_exception& e) {
    detail::LogCaught(e.what(), __LINE__);
    return E_POINTER;
  } catch (const std::invalid_argument& e) {
    detail::LogCaught(e.what(), __LINE__);
    return E_INVALIDARG;
  } catch (const std::bad_weak_ptr& e) {
    detail::LogCaught(e.what(), __LINE__);
    return static_cast<HRESULT>(0x80000037);
  } catch (const std::exception& e) {
    detail::LogCaught(e.what(), __LINE__);
    return E_FAIL;
  } catch (const ATL::CAtlException& e) {
    // The profile-set reader's own error type: its code, never a success for a failure.
    const HRESULT hr = e.m_hr;
    detail::LogCaught(detail::AtlText(hr).c_str(), __LINE__);
    return FAILED(hr) ? hr : E_FAIL;
  } catch (...) {
    detail::LogCaught("Unknown exception", __LINE__);
    return E_FAIL;
  }
}

// The service's method bodies return nothing: a completed body is S_OK.
inline HRESULT SafeExecuteVoid(const std::function<void()>& body) {
  return SafeExecuteEx([&body]() -> HRESULT {
    body();
    return S_OK;
  });
}

}  // namespace com
}  // namespace nox
