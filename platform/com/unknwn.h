// IUnknown and IClassFactory, and two helpers of our own: platform::ComPtr (an owning interface
// pointer) and platform::ComObject (reference counting and QueryInterface for a class that
// implements a list of interfaces).
#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/guiddef.h"
#include "platform/win32/errors.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// Objects delete themselves in Release; nobody deletes through an interface pointer.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(platform::IidOf<Q>(), reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
TS_DECLARE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IUnknown = platform::IidOf<IUnknown>();

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;
TS_DECLARE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = platform::IidOf<IClassFactory>();

namespace platform {

template <class T>
class ComPtr;

// What &comPtr gives; see ComPtr::operator&.
template <class T>
class ComPtrRef {
 public:
  explicit ComPtrRef(ComPtr<T>* p) : p_(p) {}
  operator ComPtr<T>*() const { return p_; }
  operator T**() const { return p_->ReleaseAndGetAddressOf(); }
  operator void**() const { return reinterpret_cast<void**>(p_->ReleaseAndGetAddressOf()); }
  T* operator*() const { return p_->Get(); }

 private:
  ComPtr<T>* p_;
};

namespace detail {
template <class T>
struct OutPointee<ComPtrRef<T>> {
  using type = T;
};
template <class T>
void** AsPpv(ComPtrRef<T> ref) {
  return static_cast<void**>(ref);
}
}  // namespace detail

// Owns one reference to an interface. Not thread-safe itself; the object it points to may be.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Adopts a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out parameters: the slot itself, or the slot emptied first. &ptr gives a ComPtrRef, which
  // passes as a ComPtr<T>* as well as (emptying it first) a T** or void**.
  ComPtrRef<T> operator&() { return ComPtrRef<T>(this); }
  T** GetAddressOf() { return &p_; }
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }

  template <class Q>
  HRESULT As(ComPtrRef<Q> out) const {
    return As(static_cast<ComPtr<Q>*>(out));
  }
  template <class Q>
  HRESULT As(ComPtr<Q>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

 private:
  T* p_ = nullptr;
};

// Reference counting and QueryInterface for a class implementing Interfaces... (each derived
// from IUnknown, each with a declared IID). The count is atomic: any thread may AddRef/Release.
// The object is created with a count of 1 (the creator's reference) and deletes itself at 0.
//
//   class Foo final : public platform::ComObject<Foo, IFoo, IBar> { ... };
//   auto foo = platform::ComPtr<IFoo>::Attach(new Foo);
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0);

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)((IsEqualIID(riid, IidOf<Interfaces>()) &&
              (*ppv = static_cast<Interfaces*>(this), true)) ||
             ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<ULONG> refs_{1};
};

// Releases an interface pointer held raw by its owner and clears it; a null pointer is left alone.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace platform
