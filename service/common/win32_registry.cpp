/*
 * Opens registry keys, reads and writes their values and walks their subkeys. A constructor passes
 * the path to Open, which throws on failure, and hands the raw key to Hold, whose shared owner
 * closes it when the last copy of the object goes. A walk starts in Start, which measures the
 * longest subkey name; operator++ then asks for one name after another by index and opens the
 * subkey under the parent's path. The walk is over when the current key is empty, which is what
 * makes it equal to end().
 */
#include "service/common/win32_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/errors.h"

namespace kolva::win32 {

namespace {

// Takes over an open key. The key value is boxed on the heap because the shared owner needs a
// pointer to count; its deleter closes the key first and then frees the box. The key must not be
// closed elsewhere.
std::shared_ptr<HKEY> Hold(HKEY key) {
  return std::shared_ptr<HKEY>(new HKEY(key), [](HKEY* held) {
    if (*held != nullptr) RegCloseKey(*held);
    delete held;
  });
}

// Throws before returning a key, so Hold is not reached when the open fails.
HKEY Open(const std::u16string& path, REGSAM access, HKEY root = HKEY_LOCAL_MACHINE) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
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

RegistryKey::RegistryKey(HKEY root, const std::u16string& path, bool writable, bool nativeView)
    : key_(Hold(Open(path,
                     (writable ? KEY_ALL_ACCESS : KEY_READ) | (nativeView ? 0 : KEY_WOW64_64KEY),
                     root))),
      path_(path) {}

std::vector<uint8_t> RegistryKey::QueryValue(const std::u16string& name, DWORD* type) const {
  DWORD size = 0;
  // With a null buffer the call gives just the type and the size in bytes, which sizes the buffer
  // for the second call. If the value grows in between, the second call fails for lack of room and
  // this method throws.
  LSTATUS status = RegQueryValueExW(Handle(), name.c_str(), nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    throw Win32Exception("RegQueryValueEx", static_cast<uint32_t>(status));
  }
  std::vector<uint8_t> data(size);
  // The value may have changed between the calls; keep only what the second one wrote.
  status = RegQueryValueExW(Handle(), name.c_str(), nullptr, type, data.data(), &size);
  if (status != ERROR_SUCCESS) {
    throw Win32Exception("RegQueryValueEx", static_cast<uint32_t>(status));
  }
  // A value first seen with 12 bytes and then read with 8 is cut to 8. The minimum matters for a
  // value first seen empty: the buffer pointer may then be null, so the second call can again
  // report a bare size, larger than the buffer.
  data.resize(std::min<size_t>(size, data.size()));
  return data;
}

std::u16string RegistryKey::QueryString(const std::u16string& name) const {
  DWORD type = REG_NONE;
  const std::vector<uint8_t> data = QueryValue(name, &type);
  if (type != REG_SZ) throw Win32Exception("RegQueryValueEx", ERROR_FILE_NOT_FOUND);
  // Whole UTF-16 units are taken: 7 stored bytes give 3 units and the odd byte is dropped. The
  // bytes are copied, not read in place as char16_t.
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

uint32_t RegistryKey::QueryDword(const std::u16string& name) const {
  uint32_t value = 0;
  DWORD size = sizeof(value);
  // The type flag makes the call itself refuse other types, and `size` limits the write to the 4
  // bytes of `value`. A failure is thrown under the same name as in the other query methods.
  const LSTATUS status =
      RegGetValueW(Handle(), nullptr, name.c_str(), RRF_RT_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) {
    throw Win32Exception("RegQueryValueEx", static_cast<uint32_t>(status));
  }
  return value;
}

void RegistryKey::SetValue(const std::u16string& name, uint32_t value) {
  const LSTATUS status = RegSetValueExW(Handle(), name.c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (status != ERROR_SUCCESS) throw Win32Exception("RegSetValueEx", static_cast<uint32_t>(status));
}

void RegistryKey::SetValue(const std::u16string& name, const std::u16string& value) {
  // For "abc" this is (3 + 1) * 2 = 8 bytes; c_str() guarantees the terminator that is counted
  // here.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  const LSTATUS status = RegSetValueExW(Handle(), name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (status != ERROR_SUCCESS) throw Win32Exception("RegSetValueEx", static_cast<uint32_t>(status));
}

std::u16string RegistryKey::Name() const {
  // "A\B" gives "B"; a path that ends in a backslash gives an empty name.
  const size_t slash = path_.rfind(u'\\');
  return slash == std::u16string::npos ? path_ : path_.substr(slash + 1);
}

// The added right lets the keys handed out be walked in turn.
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

// Leaves the iterator on the first matching subkey. Without subkeys nothing is opened, and the
// iterator already equals end().
void RegistryKey::SubKeyIterator::Start() {
  DWORD count = 0;
  DWORD longest = 0;
  const LSTATUS status =
      RegQueryInfoKeyW(parent_.Handle(), nullptr, nullptr, nullptr, &count, &longest, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    throw Win32Exception("RegQueryInfoKey", static_cast<uint32_t>(status));
  }
  // The reported length leaves out the terminator. A longest name of 10 units gives 11 here and a
  // buffer of 12 in operator++.
  longestName_ = longest + 1;
  if (count > 0) ++*this;
}

// Moves to the next subkey that passes the filter. index_ starts at -1, so the first step asks for
// index 0. It counts filtered-out subkeys too, so Index() is the position in the registry's
// enumeration and not the number of matches.
RegistryKey::SubKeyIterator& RegistryKey::SubKeyIterator::operator++() {
  std::vector<char16_t> name(longestName_ + 1);
  for (;;) {
    ++index_;
    // The call overwrites the length with that of the name found, so the full buffer size is set
    // again before each try.
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = RegEnumKeyExW(parent_.Handle(), static_cast<DWORD>(index_), name.data(),
                                         &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      // Dropping the key makes the iterator equal to end(). Stepping once more would begin again
      // at index 0, so a loop has to stop here.
      index_ = -1;
      current_ = RegistryKey();
      return *this;
    }
    if (status != ERROR_SUCCESS) {
      throw Win32Exception("RegEnumKeyEx", static_cast<uint32_t>(status));
    }
    const std::u16string text(name.data(), length);
    if (filtered_ && !std::regex_search(ForRegex(text), filter_)) continue;
    // If the open throws, current_ still holds the previous subkey while index_ has moved on, so a
    // further step goes to the one after.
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
