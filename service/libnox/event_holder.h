// An owning holder of a Win32 event, and the check that turns a failed creation into an exception.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/win32/windows.h"

namespace nox {

// Closes the event when the handle is not null.
struct EventCloser {
  void operator()(HANDLE handle) const;
};
using EventHolder = std::unique_ptr<std::remove_pointer_t<HANDLE>, EventCloser>;

// An unnamed manual-reset event with default security, not signalled; throws as ThrowIfEventNull.
EventHolder CreateManualResetEvent();

// Returns at once for an event; for a null handle throws kolva::win32::Win32Exception
// "CreateEvent failed" with the last error of the failed creation.
void ThrowIfEventNull(const EventHolder& event);

}  // namespace nox
