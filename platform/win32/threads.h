// Threads with waitable handles, ids and names; processes ids; Sleep.
#pragma once

#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD THREAD_ALL_ACCESS = 0x1FFFFF;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7fffffff;

// The handle is signalled when the thread ends.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
// A thread cannot be killed safely here: the target is abandoned (left to run on, detached), its
// handle becomes signalled with `exitCode` and its message queue is dropped.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);

// Asynchronous procedure calls: run by the target thread in its next alertable wait (SleepEx,
// WaitFor*Ex with alertable TRUE), which then returns WAIT_IO_COMPLETION.
typedef void (*PAPCFUNC)(ULONG_PTR parameter);
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread();

namespace platform {

// Names the calling thread: the kernel keeps 15 characters, our table the full name.
void SetThreadName(const std::string& name);
// Full name of a thread of this process (the calling one for 0), empty if it has none.
std::string GetThreadName(DWORD threadId = 0);

}  // namespace platform
