/*
 * Wraps Windows calls for modules, the system version and SetupAPI device lists. Module and
 * version failures throw Win32Exception, while the device property readers report failure through
 * their result. The product version is read through the resource loader, and the folder is cut
 * from the file name. A device enumerator hands out device objects that point at its own list
 * handle, which its destructor destroys.
 */
#include "service/common/win32_helpers.h"

#include <algorithm>
#include <cwctype>

namespace kolva::win32 {

namespace {
constexpr DWORD kMaxPath = 260;
constexpr const char16_t* kProductVersionQuery = u"\\StringFileInfo\\040904b0\\ProductVersion";
}  // namespace

Module Module::GetCurrent() {
  HMODULE handle = nullptr;
  // The address of a function in this code selects the module. With this flag alone the call adds
  // a reference, which the returned object's destructor gives back.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&Module::GetCurrent), &handle)) {
    throw Win32Exception("GetModuleHandleEx");
  }
  return Module(handle);
}

namespace {
HMODULE LoadFrom(const std::u16string& path) {
  const HMODULE handle =
      LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr,
                     LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (handle == nullptr) throw Win32Exception("LoadLibrary: " + platform::Utf16ToUtf8(path));
  return handle;
}
}  // namespace

Module::Module(const std::u16string& path) : handle_(LoadFrom(path)) {}

Module::~Module() {
  if (handle_ != nullptr) FreeLibrary(handle_);
}

std::u16string Module::GetFileName() const {
  WCHAR buffer[kMaxPath] = {};
  if (GetModuleFileNameW(handle_, buffer, kMaxPath) == 0) throw Win32Exception("GetModuleFileName");
  buffer[kMaxPath - 1] = 0;
  return std::u16string(buffer);
}

std::u16string Module::GetFolder() const { return detail::FolderOf(GetFileName()); }

std::vector<uint8_t> Module::LoadResource(LPCWSTR type, LPCWSTR name) const {
  HRSRC resource = FindResourceExW(handle_, type, name, 0);
  if (resource == nullptr) throw Win32Exception("FindResourceEx");
  // The :: reaches the Windows function; unqualified, the name would mean this member.
  HGLOBAL loaded = ::LoadResource(handle_, resource);
  if (loaded == nullptr) throw Win32Exception("LoadResource");
  const DWORD size = SizeofResource(handle_, resource);
  if (size == 0) throw Win32Exception("SizeofResource");
  const void* data = LockResource(loaded);
  if (data == nullptr) throw Win32Exception("LockResource");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // LockResource gives a pointer into the loaded module, so the bytes are copied to outlive it.
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::u16string Module::GetProductVersion() const {
  std::vector<uint8_t> block = LoadResource(RT_VERSION, MAKEINTRESOURCEW(1));
  LPVOID value = nullptr;
  UINT length = 0;
  // value points into block, so the text must be copied before block goes; NormalizeVersion builds
  // that copy.
  if (!VerQueryValueW(block.data(), kProductVersionQuery, &value, &length) || value == nullptr) {
    return u"0.0.0";
  }
  // The length counts characters with the NUL; the text ends at the first NUL either way.
  const auto* text = static_cast<const char16_t*>(value);
  std::u16string_view view(text, length);
  view = view.substr(0, view.find(u'\0'));
  return detail::NormalizeVersion(view);
}

OSVERSIONINFOW GetOSVersionInfo() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  if (!GetVersionExW(&info)) throw Win32Exception("GetOSVersionInfo");
  return info;
}

std::u16string DeviceInfo::GetRegistryProperty(DWORD property) const {
  SP_DEVINFO_DATA data = data_;
  DWORD required = 0;
  // Sizing call without a buffer: failing with ERROR_INSUFFICIENT_BUFFER is the normal outcome and
  // leaves the byte count in required.
  if (!SetupDiGetDeviceRegistryPropertyW(*list_, &data, property, nullptr, nullptr, 0, &required) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return {};
  }
  std::vector<BYTE> buffer(required, 0);
  if (!SetupDiGetDeviceRegistryPropertyW(*list_, &data, property, nullptr, buffer.data(), required,
                                         nullptr)) {
    return {};
  }
  // Whole characters only: 7 bytes would give 3 characters, and the copy would stop after 6 bytes,
  // inside text.
  std::u16string text(required / sizeof(char16_t), u'\0');
  std::copy(buffer.begin(), buffer.begin() + text.size() * sizeof(char16_t),
            reinterpret_cast<BYTE*>(text.data()));
  return text;
}

std::unique_ptr<std::vector<uint8_t>> DeviceInfo::GetDeviceProperty(const DEVPROPKEY& key) const {
  SP_DEVINFO_DATA data = data_;
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  if (!SetupDiGetDevicePropertyW(*list_, &data, &key, &type, nullptr, 0, &required, 0) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return nullptr;
  }
  auto bytes = std::make_unique<std::vector<uint8_t>>(required, 0);
  if (!SetupDiGetDevicePropertyW(*list_, &data, &key, &type, bytes->data(), required, nullptr, 0)) {
    // Clears whatever the failed read may have written, so the caller gets zeros of the full size,
    // not partial data.
    std::fill(bytes->begin(), bytes->end(), 0);
  }
  return bytes;
}

DeviceEnumerator::~DeviceEnumerator() { SetupDiDestroyDeviceInfoList(list_); }

std::unique_ptr<DeviceInfo> DeviceEnumerator::Next() {
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof(SP_DEVINFO_DATA);
  // Advanced before the call, so an entry that fails is passed over next time instead of failing
  // again.
  const DWORD index = index_++;
  if (!SetupDiEnumDeviceInfo(list_, index, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NO_MORE_ITEMS) return nullptr;
    throw Win32Exception("", error);
  }
  return std::make_unique<DeviceInfo>(data, &list_);
}

void CloseHandleIfNotNull(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}

namespace detail {

std::u16string FolderOf(const std::u16string& path) {
  // Cuts at the last separator and drops it: C:\app\svc.exe gives C:\app.
  const size_t separator = path.find_last_of(u"/\\");
  if (separator == std::u16string::npos) return {};
  return path.substr(0, separator);
}

std::u16string NormalizeVersion(std::u16string_view value) {
  std::u16string out;
  for (char16_t c : value) {
    if (std::iswspace(static_cast<wint_t>(c))) continue;
    out.push_back(c == u',' ? u'.' : c);
  }
  return out;
}

}  // namespace detail

}  // namespace kolva::win32
