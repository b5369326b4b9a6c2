#include "hwlib/legacy/base/named_thread.h"

#include <string>

#include "hwlib/legacy/base/log_service.h"

HANDLE StartNamedThread(LPTHREAD_START_ROUTINE function, LPVOID argument, const char* name,
                        DWORD* threadId) {
  const std::string text = name ? name : "";
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, function, argument, 0, &id);
  if (!thread) {
    ZantoLog(Zanto::LogLevel_Debug, "Failed to start \"" + text + "\" thread!");
    return nullptr;
  }
  // The name goes where a debugger and the system's thread list read it; failing to set it is
  // of no consequence.
  SetThreadDescription(thread, platform::Utf8ToUtf16(text).c_str());
  if (threadId) *threadId = id;
  return thread;
}
