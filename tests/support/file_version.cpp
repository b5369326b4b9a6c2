/*
 * Loads the version resource of the module at a path into one buffer and reads the fixed numbers
 * and two strings out of it. A failure up to the fixed part returns the default result, with
 * `found` false. A missing string only stays empty.
 */
#include "tests/support/file_version.h"

#include <vector>

#include "platform/win32/strings.h"
#include "platform/win32/version.h"

namespace tstest {
namespace {

std::string Dotted(DWORD high, DWORD low) {
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
         std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

// `value` points into `block`, so the text is converted to a string of its own before the buffer
// goes.
std::string Text(std::vector<BYTE>& block, const char16_t* name) {
  const std::u16string query = std::u16string(u"\\StringFileInfo\\040904b0\\") + name;
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) return {};
  return platform::Utf16ToUtf8(static_cast<const char16_t*>(value));
}

}  // namespace

FileVersion ReadFileVersion(const std::string& path) {
  FileVersion version;
  const std::u16string name = platform::Utf8ToUtf16(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  if (size == 0) return version;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data())) return version;
  LPVOID fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || length != sizeof(VS_FIXEDFILEINFO)) {
    return version;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  version.found = true;
  version.file = Dotted(info->dwFileVersionMS, info->dwFileVersionLS);
  version.product = Dotted(info->dwProductVersionMS, info->dwProductVersionLS);
  version.fileText = Text(block, u"FileVersion");
  version.productText = Text(block, u"ProductVersion");
  return version;
}

}  // namespace tstest
