// A failed Windows call as an exception: the call's name and its error code, with the system's
// text for the code added when the text is first asked for. One thread reads an object at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kolva::win32 {

class Win32Exception : public std::exception {
 public:
  // Records the calling thread's last error (GetLastError) now.
  explicit Win32Exception(std::string apiName);
  // Keeps the code the thrower read (a Win32 error or an HRESULT).
  Win32Exception(std::string apiName, uint32_t code);

  // "<name>: (error 0x<code in lower-case hex>)" followed by a blank and the system's text for
  // the code when it has one; without ": " for an empty name.
  const char* what() const noexcept override;
  uint32_t Code() const { return code_; }
  const std::string& ApiName() const { return apiName_; }

 protected:
  // Builds and stores the text; a failure leaves it empty, so a later what() tries again.
  virtual void BuildMessage() const;

 private:
  mutable std::string text_;  // empty until built
  std::string apiName_;
  uint32_t code_;
};

}  // namespace kolva::win32
