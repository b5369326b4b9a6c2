/*
 * Creates manual-reset events owned by a unique_ptr whose deleter closes them, and turns a null
 * handle into an exception before a holder reaches the caller.
 */
#include "service/libnox/event_holder.h"

#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "service/common/win32_exception.h"

namespace nox {

void EventCloser::operator()(HANDLE handle) const {
  if (handle) CloseHandle(handle);
}

EventHolder CreateManualResetEvent() {
  EventHolder event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ThrowIfEventNull(event);
  return event;
}

void ThrowIfEventNull(const EventHolder& event) {
  if (!event) throw kolva::win32::Win32Exception("CreateEvent failed");
}

}  // namespace nox
