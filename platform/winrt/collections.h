// The Windows Runtime collections the system uses: IVectorView/IVector of interface pointers or
// HSTRINGs, and IPropertySet (a map from string to IInspectable, ordered by ordinal comparison).
// Out-of-range indices and missing keys give E_BOUNDS; a view of a vector sees later changes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/winrt/inspectable.h"

namespace Windows::Foundation::Collections {

// E is an interface pointer (IFoo*) or HSTRING. Getters hand out a new reference (a duplicated
// string); setters take their own.
template <class E>
struct IVectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, E* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(E value, UINT32* index, boolean* found) = 0;

 protected:
  ~IVectorView() = default;
};

template <class E>
struct IVector : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, E* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetView(IVectorView<E>** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(E value, UINT32* index, boolean* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, E item) = 0;
  virtual HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, E item) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Append(E item) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAtEnd() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;

 protected:
  ~IVector() = default;
};

// String keys to IInspectable values (a value may be null).
struct IPropertySet : IInspectable {
  // E_BOUNDS for a missing key.
  virtual HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) = 0;
  // `replaced` (may be null) tells whether the key was there before.
  virtual HRESULT STDMETHODCALLTYPE Insert(HSTRING key, IInspectable* value, boolean* replaced) = 0;
  // E_BOUNDS for a missing key.
  virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING key) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  // The keys in ordinal order, for enumeration.
  virtual HRESULT STDMETHODCALLTYPE GetKeys(IVectorView<HSTRING>** keys) = 0;

 protected:
  ~IPropertySet() = default;
};

}  // namespace Windows::Foundation::Collections

TS_DECLARE_IID(Windows::Foundation::Collections::IPropertySet,
               "5769B3DC-0CF1-4753-9AD8-ADFAB5C6A0DE");

namespace platform::winrt::detail {
// The id of a vector interface of E: the base id with the element's id folded in.
constexpr IID FoldIid(IID base, const IID& element) {
  base.Data1 ^= element.Data1;
  base.Data2 ^= element.Data2;
  base.Data3 ^= element.Data3;
  for (int i = 0; i < 8; ++i) base.Data4[i] ^= element.Data4[i];
  return base;
}
template <class E>
constexpr IID ElementIid() {
  if constexpr (std::is_same_v<E, HSTRING>) {
    return platform::GuidFromText("5E2E8A32-302D-4DC6-8D3C-6E121BA16982");
  } else {
    return platform::IidOf<std::remove_pointer_t<E>>();
  }
}
}  // namespace platform::winrt::detail

template <class E>
struct platform::InterfaceId<Windows::Foundation::Collections::IVectorView<E>> {
  static constexpr IID value = platform::winrt::detail::FoldIid(
      platform::GuidFromText("7ABF3DCC-EF5E-4C23-825B-1002F9F83C2B"),
      platform::winrt::detail::ElementIid<E>());
};
template <class E>
struct platform::InterfaceId<Windows::Foundation::Collections::IVector<E>> {
  static constexpr IID value = platform::winrt::detail::FoldIid(
      platform::GuidFromText("58EC42DC-031A-41A4-B390-AE9BDA51D1BB"),
      platform::winrt::detail::ElementIid<E>());
};

namespace platform::winrt {

// A new, empty property set.
HRESULT CreatePropertySet(Windows::Foundation::Collections::IPropertySet** set);

namespace detail {
template <class E>
struct Slot {  // how a vector holds one element
  using type = platform::ComPtr<std::remove_pointer_t<E>>;
  static type Hold(E e) { return type(e); }
  static void Give(const type& s, E* out) {
    *out = s.Get();
    if (*out) (*out)->AddRef();
  }
  static bool Same(const type& s, E e) { return s.Get() == e; }
};
template <>
struct Slot<HSTRING> {
  using type = HString;
  static type Hold(HSTRING e) { return HString::Copy(e); }
  static void Give(const type& s, HSTRING* out) { WindowsDuplicateString(s.Get(), out); }
  static bool Same(const type& s, HSTRING e) {
    INT32 r = 1;
    WindowsCompareStringOrdinal(s.Get(), e, &r);
    return r == 0;
  }
};

template <class E>
struct VectorData {
  std::mutex lock;
  std::vector<typename Slot<E>::type> items;
};
}  // namespace detail

// A read-only view of a vector (or of a snapshot when made from a list).
template <class E>
class VectorView final
    : public Inspectable<VectorView<E>, Windows::Foundation::Collections::IVectorView<E>> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.Collections.IVectorView`1";
  explicit VectorView(std::shared_ptr<detail::VectorData<E>> data) : data_(std::move(data)) {}

  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, E* item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    std::lock_guard<std::mutex> guard(data_->lock);
    if (index >= data_->items.size()) return E_BOUNDS;
    detail::Slot<E>::Give(data_->items[index], item);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> guard(data_->lock);
    *size = static_cast<UINT32>(data_->items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IndexOf(E value, UINT32* index, boolean* found) override {
    if (!index || !found) return E_POINTER;
    std::lock_guard<std::mutex> guard(data_->lock);
    for (size_t i = 0; i < data_->items.size(); ++i) {
      if (detail::Slot<E>::Same(data_->items[i], value)) {
        *index = static_cast<UINT32>(i);
        *found = 1;
        return S_OK;
      }
    }
    *index = 0;
    *found = 0;
    return S_OK;
  }

 private:
  std::shared_ptr<detail::VectorData<E>> data_;
};

// A vector that any thread may use; each call is atomic.
template <class E>
class Vector final : public Inspectable<Vector<E>, Windows::Foundation::Collections::IVector<E>> {
  using Slot = detail::Slot<E>;

 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.Collections.IVector`1";
  Vector() : data_(std::make_shared<detail::VectorData<E>>()) {}

  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, E* item) override {
    return VectorView<E>(data_).GetAt(index, item);
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    return VectorView<E>(data_).get_Size(size);
  }
  HRESULT STDMETHODCALLTYPE IndexOf(E value, UINT32* index, boolean* found) override {
    return VectorView<E>(data_).IndexOf(value, index, found);
  }
  HRESULT STDMETHODCALLTYPE
  GetView(Windows::Foundation::Collections::IVectorView<E>** view) override {
    if (!view) return E_POINTER;
    *view = new VectorView<E>(data_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, E item) override {
    std::lock_guard<std::mutex> guard(data_->lock);
    if (index >= data_->items.size()) return E_BOUNDS;
    data_->items[index] = Slot::Hold(item);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, E item) override {
    std::lock_guard<std::mutex> guard(data_->lock);
    if (index > data_->items.size()) return E_BOUNDS;
    data_->items.insert(data_->items.begin() + index, Slot::Hold(item));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) override {
    std::lock_guard<std::mutex> guard(data_->lock);
    if (index >= data_->items.size()) return E_BOUNDS;
    data_->items.erase(data_->items.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Append(E item) override {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->items.push_back(Slot::Hold(item));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAtEnd() override {
    std::lock_guard<std::mutex> guard(data_->lock);
    if (data_->items.empty()) return E_BOUNDS;
    data_->items.pop_back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->items.clear();
    return S_OK;
  }

 private:
  std::shared_ptr<detail::VectorData<E>> data_;
};

}  // namespace platform::winrt
