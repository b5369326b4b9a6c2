// The service's one way to turn a camera-library status into text, and its reactions to a
// failing status: log and throw, log a warning and go on, or throw what the SDK and COM
// boundaries turn into an SDK status.
#pragma once

#include <string>

#include ZANTO_GENERATION_STATUS_H

namespace zanto {

// "<name> (<value>)" for a status the older interface names, else the decimal number.
std::string StatusToString(Zanto::TZANTO_STATUS status);

struct Status {
  // For a failing status: logs text + status text at ERROR and throws
  // nox::CameraStatusException(text + status text, status).
  [[noreturn]] static void LogAndThrow(std::string text, Zanto::TZANTO_STATUS status);
  // For a failing status: logs text, a blank and the status text at WARN.
  static void LogWarningOnZantoIssue(std::string text, Zanto::TZANTO_STATUS status);
};

namespace detail {
// The camera wrapper's status check: nothing for status 0; otherwise logs a non-empty text +
// " status: " + status text at ERROR, then throws nox::ItemUnavailableException for the
// item-unavailable and not-supported statuses, else nox::CameraStatusException(-201).
void ThrowExceptionOnZantoError(Zanto::TZANTO_STATUS status, std::string text);
}  // namespace detail

}  // namespace zanto
