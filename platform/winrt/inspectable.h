// IInspectable and the interfaces every runtime class of the system deals in: IActivationFactory,
// IClosable, and the error a closed object gives. platform::winrt::Inspectable implements the
// IInspectable part for a class; HResultError carries a failure through C++ code to the boundary,
// where ToHResult turns it (and any other exception) back into the call's HRESULT.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/unknwn.h"
#include "platform/winrt/hstring.h"

typedef uint8_t boolean;

// The object was closed (IClosable::Close) and refuses every further call.
constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013u);
// A boxed value read as another type.
constexpr HRESULT TYPE_E_TYPEMISMATCH = static_cast<HRESULT>(0x80028CA0u);
// The platform service behind a runtime class is not there (see manager_service.h).
constexpr HRESULT E_SERVICE_NOT_ACTIVE = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
  // The interfaces besides IUnknown and IInspectable; the array is CoTaskMemAlloc'ed.
  virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) = 0;

 protected:
  ~IInspectable() = default;
};
TS_DECLARE_IID(IInspectable, "D935B083-FA51-427D-9669-1D2122B49D24");

struct IActivationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;

 protected:
  ~IActivationFactory() = default;
};
TS_DECLARE_IID(IActivationFactory, "F2116E7B-9EBB-441E-A74E-85BFB5376C4A");

namespace Windows::Foundation {
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;

 protected:
  ~IClosable() = default;
};
}  // namespace Windows::Foundation
TS_DECLARE_IID(Windows::Foundation::IClosable, "4C7ECD02-1565-423B-8CCA-D7324AED6BC5");

// What a component exports to be activated: the factory of one runtime class by name.
typedef HRESULT (*PFN_DllGetActivationFactory)(HSTRING activatableClassId,
                                               IActivationFactory** factory);
typedef HRESULT (*PFN_DllCanUnloadNow)();

namespace platform::winrt {

// A failure on its way to the Windows Runtime boundary.
class HResultError : public std::exception {
 public:
  explicit HResultError(HRESULT hr, std::string message = {})
      : hr_(hr), message_(std::move(message)) {}
  HRESULT code() const { return hr_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  HRESULT hr_;
  std::string message_;
};

inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw HResultError(hr);
}

// Runs `body` and gives its failure as an HRESULT: HResultError's code, E_OUTOFMEMORY for
// bad_alloc, E_FAIL for anything else. A body returning HRESULT passes its own through.
template <class Body>
HRESULT ToHResult(Body&& body) noexcept {
  try {
    if constexpr (std::is_same_v<decltype(body()), HRESULT>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (const HResultError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Fills GetIids' answer; used by Inspectable.
HRESULT CopyIids(const IID* iids, ULONG count, ULONG* iidCount, IID** out);

// Reference counting, QueryInterface and IInspectable for a runtime class implementing
// `Interfaces` (each derived from IInspectable). The class gives its runtime class name with
// `static constexpr char16_t kRuntimeClassName[]`; its trust level is base trust.
template <class Derived, class... Interfaces>
class Inspectable : public platform::ComObject<Derived, Interfaces...> {
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualIID(riid, platform::IidOf<IInspectable>())) {
      *ppv = static_cast<IInspectable*>(static_cast<First*>(this));
      this->AddRef();
      return S_OK;
    }
    return platform::ComObject<Derived, Interfaces...>::QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) override {
    static const IID list[] = {platform::IidOf<Interfaces>()...};
    return CopyIids(list, sizeof...(Interfaces), iidCount, iids);
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) override {
    if (!className) return E_INVALIDARG;
    std::u16string_view name = Derived::kRuntimeClassName;
    return WindowsCreateString(name.data(), static_cast<UINT32>(name.size()), className);
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) override {
    if (!trustLevel) return E_INVALIDARG;
    *trustLevel = BaseTrust;
    return S_OK;
  }
};

// Creates a T with one reference owned by the returned pointer.
template <class T, class... Args>
platform::ComPtr<T> Make(Args&&... args) {
  return platform::ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

}  // namespace platform::winrt
