// The service's exceptions: every failure inside the service travels as one of these until a
// boundary turns it into an HRESULT, an SDK status or a log line. All are copyable values.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace nox {

// what(): "CameraException: " followed by the text it was built from.
class CameraException : public std::exception {
 public:
  explicit CameraException(std::string text) : message_("CameraException: " + std::move(text)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Carries the status its thrower chose: an SDK status (-3, -101, -201, -203) or, from a few
// camera-binding sites, the hardware library's own.
class CameraStatusException : public CameraException {
 public:
  // what(): "CameraException: " + message + " (" + status + ")".
  CameraStatusException(std::string message, int32_t status)
      : CameraException(std::move(message) + " (" + std::to_string(status) + ")"),
        status_(status) {}
  // what(): "CameraException: " + status.
  explicit CameraStatusException(int32_t status)
      : CameraException(std::to_string(status)), status_(status) {}
  int32_t Status() const { return status_; }

 private:
  int32_t status_;
};

// The SDK status of an exception's status: an SDK status (negative) as it is; a hardware status
// the camera binding carried (a failure, or a warning it took as one) -3 (item unavailable) for
// 1160 and 1090 and -201 (device failed) for any other. A boundary that answers a status never
// passes a hardware status on: 1210 as an HRESULT would read as a success.
inline int32_t SdkStatusOf(int32_t status) {
  if (status < 0) return status;
  if (status == 1160 || status == 1090) return -3;
  return -201;
}

// The SDK's item-unavailable status, -3.
class ItemUnavailableException : public CameraStatusException {
 public:
  ItemUnavailableException() : CameraStatusException("Item unavailable", -3) {}
};

// A null argument; what() is the location text of the check, unchanged.
class nullptr_exception : public std::invalid_argument {
 public:
  explicit nullptr_exception(const std::string& text) : std::invalid_argument(text) {}
};

// A throw site's location text: the signature, " @ ", the file name in double quotes, the line
// in parentheses and one blank.
inline std::string LocationText(const char* signature, const char* file, int line) {
  return std::string(signature) + " @ \"" + file + "\"(" + std::to_string(line) + ") ";
}

}  // namespace nox

#define NOX_LOCATION_TEXT() ::nox::LocationText(__PRETTY_FUNCTION__, __FILE__, __LINE__)
