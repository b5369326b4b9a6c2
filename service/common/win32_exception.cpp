/*
 * Holds the error code of a failed Windows call and turns it into text only when what() first
 * needs it, keeping the result for later calls.
 */
#include "service/common/win32_exception.h"

#include <sstream>

#include "platform/win32/windows.h"

namespace kolva::win32 {

namespace {
constexpr DWORD kUserDefaultLanguage = 0x400;
}  // namespace

Win32Exception::Win32Exception(std::string apiName)
    : apiName_(std::move(apiName)), code_(GetLastError()) {}

Win32Exception::Win32Exception(std::string apiName, uint32_t code)
    : apiName_(std::move(apiName)), code_(code) {}

const char* Win32Exception::what() const noexcept {
  if (text_.empty()) BuildMessage();
  return text_.c_str();
}

void Win32Exception::BuildMessage() const {
  LPWSTR systemText = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in systemText, hence the
  // cast; LocalFree below must release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code_, kUserDefaultLanguage, reinterpret_cast<LPWSTR>(&systemText), 0, nullptr);
  // what() is noexcept, so an exception escaping from here would end the process; catching it also
  // lets LocalFree run.
  try {
    std::ostringstream out;
    if (!apiName_.empty()) out << apiName_ << ": ";
    out << "(error 0x" << std::hex << std::nouppercase << code_ << ")";
    if (length != 0 && systemText != nullptr) {
      out << ' ' << platform::Utf16ToUtf8(std::u16string_view(systemText, length));
    }
    text_ = out.str();
  } catch (...) {
    // No text this time; what() gives the empty text and the next call tries again.
  }
  if (systemText != nullptr) LocalFree(systemText);
}

}  // namespace kolva::win32
