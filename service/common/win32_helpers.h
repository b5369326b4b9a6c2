// Thin owners over the Windows calls the service makes: its own module (file, folder, resources,
// product version), the Windows version, and the walk over a SetupAPI device list. Failing calls
// become kolva::win32::Win32Exception with the error recorded at the failure; nothing here logs.
// Objects are used by one thread at a time; Module::GetCurrent may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/setupapi/setupapi.h"
#include "platform/win32/windows.h"
#include "service/common/win32_exception.h"

namespace kolva::win32 {

// A module reference, released exactly once by the destructor.
class Module {
 public:
  // The module that contains this code (the executable in the service, the library in the SDK
  // camera module), holding a reference of its own. Throws "GetModuleHandleEx".
  static Module GetCurrent();

  // Takes over one reference of `handle` (null: none).
  explicit Module(HMODULE handle) : handle_(handle) {}
  // Loads the library at `path`, its own folder searched for its dependencies along with the
  // default directories. Throws "LoadLibrary: <path in UTF-8>" with the last error.
  explicit Module(const std::u16string& path);
  Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module& operator=(Module&&) = delete;
  ~Module();

  HMODULE Handle() const { return handle_; }
  // The module file's full path (260 characters at most). Throws "GetModuleFileName".
  std::u16string GetFileName() const;
  // The path up to its last "/" or "\"; empty when it has none.
  std::u16string GetFolder() const;
  // A copy of the resource, type and name as FindResourceExW takes them (MAKEINTRESOURCEW ids or
  // texts), neutral language. Throws "FindResourceEx", "LoadResource", "SizeofResource" (also
  // for an empty resource) or "LockResource".
  std::vector<uint8_t> LoadResource(LPCWSTR type, LPCWSTR name) const;
  // The US-English product version string without white space, "," read as "."; "0.0.0" when the
  // version resource has no such string. A module without a version resource throws as
  // LoadResource does.
  std::u16string GetProductVersion() const;

 private:
  HMODULE handle_;
};

// The Windows version as GetVersionExW reports it. Throws "GetOSVersionInfo".
OSVERSIONINFOW GetOSVersionInfo();

class DeviceEnumerator;

// One device of an enumerator's list. It borrows the enumerator's list handle, so it must not
// outlive its enumerator.
class DeviceInfo {
 public:
  DeviceInfo(const SP_DEVINFO_DATA& data, const HDEVINFO* list) : data_(data), list_(list) {}

  // The property's value whatever its registry type, as the bytes came: with its terminator, and
  // for a multi-string (SPDRP_HARDWAREID) every string with its NUL separator. Empty when the
  // device has no such property or it cannot be read; never throws.
  std::u16string GetRegistryProperty(DWORD property) const;
  // A device property's bytes by key. Null when its size cannot be had (the device has no such
  // property); when the second read fails the bytes stay zero. Never throws but for memory.
  std::unique_ptr<std::vector<uint8_t>> GetDeviceProperty(const DEVPROPKEY& key) const;

 private:
  SP_DEVINFO_DATA data_;
  const HDEVINFO* list_;
};

// Steps through a SetupAPI device-information list, which it owns.
class DeviceEnumerator {
 public:
  // Takes ownership of a list from SetupDiGetClassDevsW.
  explicit DeviceEnumerator(HDEVINFO list) : list_(list) {}
  DeviceEnumerator(const DeviceEnumerator&) = delete;
  DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;
  virtual ~DeviceEnumerator();

  // The next device; empty once the list is exhausted, and on every later call. Any other
  // failure throws with an empty name and the error; the position moves on either way.
  std::unique_ptr<DeviceInfo> Next();

 private:
  uint32_t index_ = 0;
  HDEVINFO list_;
};

// Closes a handle unless it is null; the deleter of the pipeline's owning handle holders.
void CloseHandleIfNotNull(HANDLE handle);

namespace detail {
// The parts of GetFolder and GetProductVersion that work on text alone.
std::u16string FolderOf(const std::u16string& path);
std::u16string NormalizeVersion(std::u16string_view value);
}  // namespace detail

}  // namespace kolva::win32
