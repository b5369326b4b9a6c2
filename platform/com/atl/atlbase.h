// The subset of ATL the service's COM objects are written against: CAtlException, the
// multithreaded object root, CComObject with its creator and class factory, CComCoClass, the
// module's lock count and CComPtr. Interface maps are declared with BEGIN_COM_MAP /
// COM_INTERFACE_ENTRY / END_COM_MAP; the first entry answers IUnknown.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com/objbase.h"
#include "platform/com/unknwn.h"

namespace ATL {

// A failed HRESULT as an exception.
class CAtlException {
 public:
  CAtlException() noexcept : m_hr(E_FAIL) {}
  CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// Throws for a failed result, passes a successful one through.
inline HRESULT AtlCheck(HRESULT hr) {
  if (FAILED(hr)) AtlThrow(hr);
  return hr;
}

// A recursive lock, made usable by Init and unusable again by Term.
class CComCriticalSection {
 public:
  HRESULT Init() noexcept {
    initialized_ = true;
    return S_OK;
  }
  HRESULT Term() noexcept {
    initialized_ = false;
    return S_OK;
  }
  HRESULT Lock() {
    mutex_.lock();
    return S_OK;
  }
  HRESULT Unlock() {
    mutex_.unlock();
    return S_OK;
  }
  bool IsInitialized() const noexcept { return initialized_; }

 private:
  std::recursive_mutex mutex_;
  bool initialized_ = false;
};

// Counts change with interlocked operations; objects lock with a critical section.
class CComMultiThreadModel {
 public:
  static ULONG Increment(std::atomic<LONG>* p) noexcept { return ++*p; }
  static ULONG Decrement(std::atomic<LONG>* p) noexcept { return --*p; }
  typedef CComCriticalSection CriticalSection;
};

// The module's object count. The process's module (at most one at a time) registers itself as
// _pAtlModule; every CComObject holds one lock on it while it lives.
class CAtlModule;
inline std::atomic<CAtlModule*> _pAtlModule{nullptr};

class CAtlModule {
 public:
  CAtlModule() noexcept { _pAtlModule.store(this); }
  virtual ~CAtlModule() {
    CAtlModule* self = this;
    _pAtlModule.compare_exchange_strong(self, nullptr);
  }
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual LONG Lock() noexcept { return ++m_nLockCnt; }
  virtual LONG Unlock() noexcept { return --m_nLockCnt; }
  virtual LONG GetLockCount() noexcept { return m_nLockCnt.load(); }

 protected:
  std::atomic<LONG> m_nLockCnt{0};
};

namespace detail {
inline void ModuleLock() {
  if (CAtlModule* module = _pAtlModule.load()) module->Lock();
}
inline void ModuleUnlock() {
  if (CAtlModule* module = _pAtlModule.load()) module->Unlock();
}
}  // namespace detail

class CComObjectRootBase {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  // Set far below zero while the object is destroyed, so that a release made from inside the
  // destruction never reaches zero again.
  static constexpr LONG kDestructing = -(0x7FFFFFFF / 2);
  std::atomic<LONG> m_dwRef{0};
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  // Initialises the object's critical section; fails with the last error's HRESULT.
  HRESULT _AtlInitialConstruct() { return m_critsec.Init(); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 protected:
  typename ThreadModel::CriticalSection m_critsec;
};

// Wraps an object class (derived from CComObjectRootEx and its interfaces, with a COM map) in
// the reference-counted object. Holds one module lock for its life.
template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;

  explicit CComObject(void* = nullptr) { detail::ModuleLock(); }
  ~CComObject() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    this->FinalRelease();
    this->m_critsec.Term();
    detail::ModuleUnlock();
  }

  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(platform::IidOf<Q>(), reinterpret_cast<void**>(pp));
  }

  // A new object with a count of 0, constructed (FinalConstruct run), or null and the failure.
  static HRESULT CreateInstance(CComObject<Base>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto* object = new (std::nothrow) CComObject<Base>();
    if (!object) return E_OUTOFMEMORY;
    object->InternalAddRef();
    HRESULT hr = object->_AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = object->FinalConstruct();
    object->InternalRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *pp = object;
    return S_OK;
  }
};

// The creator of a class factory: makes a T (a CComObject<...>) and asks it for riid. No
// aggregation.
template <class T>
class CComCreator {
 public:
  static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) {
    if (outer) {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      return CLASS_E_NOAGGREGATION;
    }
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    object->InternalAddRef();
    HRESULT hr = object->_AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = object->FinalConstruct();
    object->InternalRelease();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
    // A refused interface leaves the count at 0: the object goes at once.
    if (FAILED(hr)) delete object;
    return hr;
  }
};

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

// The standard class factory: calls the creator it was given. It is not counted as a module
// lock itself; LockServer is.
class CComClassFactory final : public IClassFactory {
 public:
  explicit CComClassFactory(_ATL_CREATORFUNC* creator) : creator_(creator) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!creator_) return E_UNEXPECTED;
    return creator_(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      detail::ModuleLock();
    } else {
      detail::ModuleUnlock();
    }
    return S_OK;
  }

 private:
  ~CComClassFactory() = default;
  _ATL_CREATORFUNC* creator_;
  std::atomic<LONG> refs_{1};
};

// Class-object support for class id *pclsid: the creator the object map calls.
template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  typedef CComCreator<CComObject<T>> _CreatorClass;
  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }

  // A new object answering Q, with the caller holding the only reference.
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return _CreatorClass::CreateInstance(nullptr, platform::IidOf<Q>(),
                                         reinterpret_cast<void**>(pp));
  }
};

// Owns one reference to an interface, converting to the raw pointer like ATL's.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* p) noexcept : p(p) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != &other) {
      Release();
      p = std::exchange(other.p, nullptr);
    }
    return *this;
  }
  CComPtr& operator=(T* other) noexcept {
    if (other) other->AddRef();
    Release();
    p = other;
    return *this;
  }

  operator T*() const noexcept { return p; }
  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  bool operator!() const noexcept { return p == nullptr; }
  // The slot as an out parameter; whatever it held is released first.
  T** operator&() noexcept {
    Release();
    return &p;
  }

  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  void Attach(T* other) noexcept {
    Release();
    p = other;
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(platform::IidOf<Q>(), reinterpret_cast<void**>(out));
  }

  T* p = nullptr;
};

}  // namespace ATL

// The interface map of an object class, inside its declaration:
//   BEGIN_COM_MAP(CFoo)
//     COM_INTERFACE_ENTRY(IFoo)
//   END_COM_MAP()
// The first entry answers IUnknown; any other id is E_NOINTERFACE.
#define BEGIN_COM_MAP(x)                                      \
 public:                                                      \
  HRESULT _InternalQueryInterface(REFIID _iid, void** _ppv) { \
    if (!_ppv) return E_POINTER;                              \
    *_ppv = nullptr;                                          \
    IUnknown* _first = nullptr;                               \
    IUnknown* _found = nullptr;                               \
    void* _pointer = nullptr;

#define COM_INTERFACE_ENTRY(i)                               \
  {                                                          \
    i* _entry = static_cast<i*>(this);                       \
    if (!_first) _first = _entry;                            \
    if (!_found && IsEqualIID(_iid, platform::IidOf<i>())) { \
      _found = _entry;                                       \
      _pointer = _entry;                                     \
    }                                                        \
  }

#define END_COM_MAP()                              \
  if (!_found && IsEqualIID(_iid, IID_IUnknown)) { \
    _found = _first;                               \
    _pointer = _first;                             \
  }                                                \
  if (!_found) return E_NOINTERFACE;               \
  _found->AddRef();                                \
  *_ppv = _pointer;                                \
  return S_OK;                                     \
  }
