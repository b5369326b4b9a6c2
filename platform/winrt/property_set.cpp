/*
 * Implements a string-keyed collection of COM objects behind IPropertySet, handed out through
 * CreatePropertySet. Methods that take a key turn the HSTRING into a std::u16string and look it up
 * in one ordered map, which a single mutex guards. The map owns a reference to each non-null
 * value; Lookup hands out a further one, and GetKeys returns a snapshot of the keys.
 */
#include <map>
#include <mutex>

#include "platform/winrt/collections.h"

namespace platform::winrt {
namespace {

using Windows::Foundation::Collections::IPropertySet;
using Windows::Foundation::Collections::IVectorView;

class PropertySet final : public Inspectable<PropertySet, IPropertySet> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.Collections.PropertySet";

  HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = items_.find(Key(key));
    if (it == items_.end()) return E_BOUNDS;
    *value = it->second.Get();
    // The reference is taken under the lock; later, a Remove on another thread could already have
    // released the last one. A key stored with a null value gives S_OK and null, an absent key
    // E_BOUNDS.
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *size = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) override {
    if (!found) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *found = items_.count(Key(key)) ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Insert(HSTRING key, IInspectable* value, boolean* replaced) override {
    return ToHResult([&] {
      platform::ComPtr<IInspectable> old;  // released outside the lock
      std::lock_guard<std::mutex> guard(lock_);
      // try_emplace leaves an existing entry untouched, so its value can be moved out first.
      // Inserting the same key twice reports 0, then 1.
      auto [it, inserted] = items_.try_emplace(Key(key), value);
      if (!inserted) {
        old = std::move(it->second);
        it->second = value;
      }
      if (replaced) *replaced = inserted ? 0 : 1;
    });
  }
  HRESULT STDMETHODCALLTYPE Remove(HSTRING key) override {
    // Declared before the guard, so destroyed after it: a value's destructor that calls back into
    // this set would otherwise deadlock on the non-recursive mutex.
    platform::ComPtr<IInspectable> old;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = items_.find(Key(key));
    if (it == items_.end()) return E_BOUNDS;
    old = std::move(it->second);
    items_.erase(it);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override {
    std::map<std::u16string, platform::ComPtr<IInspectable>> old;
    std::lock_guard<std::mutex> guard(lock_);
    old.swap(items_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetKeys(IVectorView<HSTRING>** keys) override {
    if (!keys) return E_POINTER;
    *keys = nullptr;
    return ToHResult([&] {
      auto list = Make<Vector<HSTRING>>();
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Map order: "B" (0x42) comes before "b" (0x62).
        for (const auto& [k, v] : items_) ThrowIfFailed(list->Append(HString(k).Get()));
      }
      return list->GetView(keys);
    });
  }

 private:
  static std::u16string Key(HSTRING h) { return HString::Copy(h).Str(); }

  std::mutex lock_;  // guards items_
  // std::u16string orders by code unit: the ordinal order.
  std::map<std::u16string, platform::ComPtr<IInspectable>> items_;
};

}  // namespace

HRESULT CreatePropertySet(IPropertySet** set) {
  if (!set) return E_POINTER;
  *set = nullptr;
  return ToHResult([&] { *set = new PropertySet; });
}

}  // namespace platform::winrt
