#include "service/common/win32_registry.h"

#include <vector>

#include "platform/win32/errors.h"

namespace kolva::win32 {

namespace {

std::shared_ptr<HKEY> Hold(HKEY key) {
  return std::shared_ptr<HKEY>(new HKEY(key), [](HKEY* held) {
    if (*held != nullptr) RegCloseKey(*held);
    delete held;
  });
}

HKEY Open(const std::u16string& path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) throw Win32Exception("RegOpenKeyEx", static_cast<uint32_t>(status));
  return key;
}

// std::regex has no UTF-16 traits; names are matched as wide text of the same code units.
std::wstring ForRegex(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

RegistryKey::RegistryKey(const std::u16string& path, bool writable, bool defaultView)
    : key_(Hold(Open(
          path, (writable ? KEY_ALL_ACCESS : KEY_READ) | (defaultView ? 0 : KEY_WOW64_64KEY)))),
      path_(path) {}

RegistryKey::RegistryKey(const std::u16string& path, REGSAM access)
    : key_(Hold(Open(path, access))), path_(path) {}

void RegistryKey::SetValue(const std::u16string& name, uint32_t value) {
  const LSTATUS status = RegSetValueExW(Handle(), name.c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (status != ERROR_SUCCESS) throw Win32Exception("RegSetValueEx", static_cast<uint32_t>(status));
}

void RegistryKey::SetValue(const std::u16string& name, const std::u16string& value) {
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  const LSTATUS status = RegSetValueExW(Handle(), name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (status != ERROR_SUCCESS) throw Win32Exception("RegSetValueEx", static_cast<uint32_t>(status));
}

std::u16string RegistryKey::Name() const {
  const size_t slash = path_.rfind(u'\\');
  return slash == std::u16string::npos ? path_ : path_.substr(slash + 1);
}

RegistryKey::SubKeyIterator RegistryKey::begin(REGSAM access) const {
  return SubKeyIterator(*this, access | KEY_ENUMERATE_SUB_KEYS);
}

RegistryKey::SubKeyIterator RegistryKey::begin(const std::wregex& filter, REGSAM access) const {
  return SubKeyIterator(*this, filter, access);
}

RegistryKey::SubKeyIterator RegistryKey::end() const { return SubKeyIterator(); }

RegistryKey::SubKeyIterator::SubKeyIterator(const RegistryKey& parent, REGSAM access)
    : parent_(parent), access_(access) {
  Start();
}

RegistryKey::SubKeyIterator::SubKeyIterator(const RegistryKey& parent, const std::wregex& filter,
                                            REGSAM access)
    : parent_(parent), access_(access), filter_(filter), filtered_(true) {
  Start();
}

void RegistryKey::SubKeyIterator::Start() {
  DWORD count = 0;
  DWORD longest = 0;
  const LSTATUS status =
      RegQueryInfoKeyW(parent_.Handle(), nullptr, nullptr, nullptr, &count, &longest, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    throw Win32Exception("RegQueryInfoKey", static_cast<uint32_t>(status));
  }
  longestName_ = longest + 1;
  if (count > 0) ++*this;
}

RegistryKey::SubKeyIterator& RegistryKey::SubKeyIterator::operator++() {
  std::vector<char16_t> name(longestName_ + 1);
  for (;;) {
    ++index_;
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = RegEnumKeyExW(parent_.Handle(), static_cast<DWORD>(index_), name.data(),
                                         &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      index_ = -1;
      current_ = RegistryKey();
      return *this;
    }
    if (status != ERROR_SUCCESS) {
      throw Win32Exception("RegEnumKeyEx", static_cast<uint32_t>(status));
    }
    const std::u16string text(name.data(), length);
    if (filtered_ && !std::regex_search(ForRegex(text), filter_)) continue;
    current_ = RegistryKey(parent_.Path() + u"\\" + text, access_);
    return *this;
  }
}

RegistryKey::SubKeyIterator RegistryKey::SubKeyIterator::operator++(int) {
  SubKeyIterator before = *this;
  ++*this;
  return before;
}

bool RegistryKey::SubKeyIterator::operator==(const SubKeyIterator& other) const {
  if (current_.Handle() == nullptr && other.current_.Handle() == nullptr) return true;
  return current_.Path() == other.current_.Path();
}

}  // namespace kolva::win32
