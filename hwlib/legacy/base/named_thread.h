// Starting a named thread: the thread runs at once with the default stack and carries its name
// for debuggers and the system's thread list.
#pragma once

#include "platform/win32/windows.h"

// The thread's handle (the caller closes it) and its id; null when the thread could not start,
// after the line "Failed to start "<name>" thread!".
HANDLE StartNamedThread(LPTHREAD_START_ROUTINE function, LPVOID argument, const char* name,
                        DWORD* threadId);
