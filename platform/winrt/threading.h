// ThreadPool::RunAsync of Windows.System.Threading and the action it returns. Work items run on a
// real pool of threads (the platform's call pool); the action completes when the item returns.
// Waits on an action are bounded and follow the platform clock.
#pragma once

#include <functional>

#include "platform/winrt/inspectable.h"

namespace Windows::Foundation {

enum class AsyncStatus : INT32 { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct IAsyncAction : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  // The item's failure (S_OK unless the status is Error).
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  // Asks the item to stop: an item that has not begun does not run; a running one sees
  // Canceled through its action. Completion still follows.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // The item's result: S_OK once completed, its failure, E_ILLEGAL_METHOD_CALL while started.
  virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;

 protected:
  ~IAsyncAction() = default;
};

}  // namespace Windows::Foundation
TS_DECLARE_IID(Windows::Foundation::IAsyncAction, "934C35AD-E0F3-4C7A-BC93-DF392E3788D2");

namespace Windows::System::Threading {

// The body of a work item; its failure becomes the action's error.
struct IWorkItemHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(Windows::Foundation::IAsyncAction* operation) = 0;

 protected:
  ~IWorkItemHandler() = default;
};

struct ThreadPool {
  // Runs `handler` on a pool thread. E_INVALIDARG for a null handler; E_OUTOFMEMORY when no
  // thread could take it. `operation` may be null (the action is dropped).
  static HRESULT RunAsync(IWorkItemHandler* handler, Windows::Foundation::IAsyncAction** operation);
};

}  // namespace Windows::System::Threading
TS_DECLARE_IID(Windows::System::Threading::IWorkItemHandler,
               "4F21CC26-9146-4B78-8FCD-5AF3F4D26A41");

namespace platform::winrt {

// A handler object around a function (it holds what the function captures until released).
platform::ComPtr<Windows::System::Threading::IWorkItemHandler> MakeWorkItemHandler(
    std::function<HRESULT(Windows::Foundation::IAsyncAction*)> body);

// Waits until `action` is no longer Started, at most `timeoutMs` of the platform clock: S_OK when
// it ended (its status tells how), HRESULT_FROM_WIN32(ERROR_TIMEOUT) when time ran out,
// E_POINTER for null, E_NOTIMPL for an action not made by RunAsync.
HRESULT WaitForAction(Windows::Foundation::IAsyncAction* action, DWORD timeoutMs);

}  // namespace platform::winrt
