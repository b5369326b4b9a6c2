/*
 * Runs work items on the pool and reports each through an action object that callers can poll,
 * cancel or wait on. RunAsync queues a closure that calls Run, Run invokes the handler, and Finish
 * records the outcome and wakes the threads blocked in Wait. One mutex guards the status, error
 * and cancel flag, so the pool thread and callers see them change together.
 */
#include "platform/winrt/threading.h"

#include <condition_variable>
#include <mutex>

#include "platform/com/thread_pool.h"
#include "platform/win32/clock.h"

namespace platform::winrt {
namespace {

using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::System::Threading::IWorkItemHandler;

class Action final : public Inspectable<Action, IAsyncAction> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.IAsyncAction";

  // A cancel request shows as Canceled at once, which is how a running item learns of it, while
  // status_ stays Started until Run finishes. In that span GetResults still gives
  // E_ILLEGAL_METHOD_CALL and Wait keeps waiting. After the end the flag no longer alters the
  // answer.
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    if (!status) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *status = status_ == AsyncStatus::Started && canceled_ ? AsyncStatus::Canceled : status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    if (!code) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *code = error_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    std::lock_guard<std::mutex> guard(lock_);
    canceled_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResults() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (status_ == AsyncStatus::Started) return E_ILLEGAL_METHOD_CALL;
    if (status_ == AsyncStatus::Canceled) return E_ABORT;
    return error_;
  }

  void Run(IWorkItemHandler* handler) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (canceled_) {
        Finish(AsyncStatus::Canceled, S_OK);
        return;
      }
    }
    // lock_ is not held during Invoke: the handler may call get_Status or Cancel on this action,
    // and both take the non-recursive mutex. A failure wins over a cancel request: canceled and
    // failed ends as Error, canceled and succeeded as Canceled.
    HRESULT hr = ToHResult([&] { return handler->Invoke(this); });
    std::lock_guard<std::mutex> guard(lock_);
    if (FAILED(hr)) {
      Finish(AsyncStatus::Error, hr);
    } else {
      Finish(canceled_ ? AsyncStatus::Canceled : AsyncStatus::Completed, S_OK);
    }
  }

  // S_OK once ended, ERROR_TIMEOUT when the time ran out.
  HRESULT Wait(DWORD timeoutMs) {
    platform::Deadline deadline = platform::Deadline::FromMs(timeoutMs);
    std::unique_lock<std::mutex> guard(lock_);
    // The status is tested before the deadline, so a zero time-out on an ended action still gives
    // S_OK. The loop also absorbs spurious wakes.
    while (status_ == AsyncStatus::Started) {
      if (!deadline.Left()) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      deadline.clock().WaitUntil(ended_, guard, deadline.at());
    }
    return S_OK;
  }

 private:
  void Finish(AsyncStatus status, HRESULT error) {  // lock_ held
    status_ = status;
    error_ = error;
    ended_.notify_all();
  }

  std::mutex lock_;  // guards the state below
  std::condition_variable ended_;
  AsyncStatus status_ = AsyncStatus::Started;
  HRESULT error_ = S_OK;
  bool canceled_ = false;
};

class WorkItemHandler final : public platform::ComObject<WorkItemHandler, IWorkItemHandler> {
 public:
  explicit WorkItemHandler(std::function<HRESULT(IAsyncAction*)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* operation) override {
    return ToHResult([&] { return body_(operation); });
  }

 private:
  std::function<HRESULT(IAsyncAction*)> body_;
};

}  // namespace

platform::ComPtr<IWorkItemHandler> MakeWorkItemHandler(std::function<HRESULT(IAsyncAction*)> body) {
  return platform::ComPtr<IWorkItemHandler>::Attach(new WorkItemHandler(std::move(body)));
}

HRESULT WaitForAction(IAsyncAction* action, DWORD timeoutMs) {
  if (!action) return E_POINTER;
  // Only Action has Wait, so another implementation of the interface is turned away here.
  auto* own = dynamic_cast<Action*>(action);
  if (!own) return E_NOTIMPL;
  return own->Wait(timeoutMs);
}

}  // namespace platform::winrt

namespace Windows::System::Threading {

HRESULT ThreadPool::RunAsync(IWorkItemHandler* handler,
                             Windows::Foundation::IAsyncAction** operation) {
  if (operation) *operation = nullptr;
  if (!handler) return E_INVALIDARG;
  using platform::winrt::Action;
  platform::ComPtr<Action> action;
  HRESULT hr = platform::winrt::ToHResult([&] { action = platform::winrt::Make<Action>(); });
  if (FAILED(hr)) return hr;
  platform::ComPtr<IWorkItemHandler> item(handler);
  // The closure holds references to both objects, so the item runs to its end even if the caller
  // releases the handler and action straight away.
  bool queued = platform::com::RunOnPool([action, item] { action->Run(item.Get()); });
  if (!queued) return E_OUTOFMEMORY;
  if (operation) *operation = action.Detach();
  return S_OK;
}

}  // namespace Windows::System::Threading
