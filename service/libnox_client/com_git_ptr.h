// Service interfaces usable from any application thread: each is kept in the process's global
// interface table, registered by a worker thread of its own that stays in the multithreaded
// apartment for as long as the registration lives, and fetched by every caller for its own use.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "idl/JvServiceQvr.h"
#include "platform/com/atl/atlbase.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/win32/synch.h"
#include "service/common/com_object.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"

namespace nox::com {

// Holds one CoInitializeEx result and undoes a successful one (S_OK or S_FALSE).
class CoInitializeGuard {
 public:
  explicit CoInitializeGuard(HRESULT hr) : hr_(hr) {}
  CoInitializeGuard(CoInitializeGuard&& other) noexcept : hr_(other.hr_) { other.hr_ = E_FAIL; }
  CoInitializeGuard& operator=(CoInitializeGuard&& other) noexcept {
    if (this != &other) {
      Leave();
      hr_ = other.hr_;
      other.hr_ = E_FAIL;
    }
    return *this;
  }
  CoInitializeGuard(const CoInitializeGuard&) = delete;
  CoInitializeGuard& operator=(const CoInitializeGuard&) = delete;
  ~CoInitializeGuard() { Leave(); }
  HRESULT Result() const { return hr_; }

 private:
  void Leave() {
    if (hr_ >= 0) CoUninitialize();
    hr_ = E_FAIL;
  }
  HRESULT hr_;
};

namespace detail {
template <class I>
inline constexpr const char* kGitName = nullptr;
template <>
inline constexpr const char* kGitName<IJv3dCamera> = "IJv3dCamera";
template <>
inline constexpr const char* kGitName<IJv3dDevice> = "IJv3dDevice";
template <>
inline constexpr const char* kGitName<IJv3dActiveStream> = "IJv3dActiveStream";
template <>
inline constexpr const char* kGitName<IJv3dClientStreamingUpdatesSubscription> =
    "IJv3dClientStreamingUpdatesSubscription";

// The pointer's fixed texts: the signature texts its errors and log lines name, its source name
// and the lines of its keeper's log lines. They are fixed: the module's log readers know each
// place by them, so they stay as written here whatever this compiler calls the functions.
inline constexpr const char* kGitSource = "CComGitPtr";
inline constexpr int kGitKeeperFutureError = 88;
inline constexpr int kGitKeeperError = 90;
inline constexpr const char* kGitWorkerText =
    "lambda [](std::shared_future<void>)-><unknown-type>::operator()(std::shared_future<void>)-><"
    "unknown-type>";
inline constexpr const char* kGitKeeperText =
    "lambda [](void *)-><unknown-type>::operator()(void *)-><unknown-type>";

// "<head> nox::com::CComGitPtr<I, IID_I>::<tail>"
template <class I>
std::string GitText(const char* head, const char* tail) {
  static_assert(kGitName<I> != nullptr, "an interface of the service");
  const std::string name = kGitName<I>;
  return std::string(head) + " nox::com::CComGitPtr<" + name + ", IID_" + name + ">::" + tail;
}
}  // namespace detail

// Copies share one registration. The pointer itself takes no lock: a reset must not run beside
// another reset or a get of the same pointer (the owner serialises them).
template <class I, const IID& kIid>
class CComGitPtr {
 public:
  CComGitPtr() = default;
  CComGitPtr(const CComGitPtr&) = default;
  // The keeper is replaced before the task: dropping the last reference of a worker's task
  // waits for that worker, which ends only once its keeper has gone.
  CComGitPtr& operator=(const CComGitPtr& other) {
    if (this == &other) return *this;
    std::shared_ptr<void> keeper = other.keeper_;
    std::shared_future<void> task = other.task_;
    cookie_ = other.cookie_;
    keeper_ = std::move(keeper);
    task_ = std::move(task);
    return *this;
  }
  // The keeper goes first: its worker revokes the registration; then the task.
  ~CComGitPtr() { keeper_.reset(); }

  static ATL::CComPtr<IGlobalInterfaceTable> GetGit() {
    ATL::CComPtr<IGlobalInterfaceTable> git;
    const HRESULT hr =
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git.p));
    if (hr != S_OK) {
      throw kolva::win32::Win32Exception(
          detail::GitText<I>("ATL::CComPtr<IGlobalInterfaceTable>", "GetGit<>()"),
          static_cast<uint32_t>(hr));
    }
    return git;
  }

  // Makes the pointer refer to p. On failure the previous registration stays.
  void reset(std::shared_ptr<I> p) {
    ATL::CComPtr<IGlobalInterfaceTable> git = GetGit();
    DWORD temporary = 0;
    HRESULT hr = git->RegisterInterfaceInGlobal(p.get(), kIid, &temporary);
    if (hr != S_OK) {
      throw kolva::win32::Win32Exception(
          detail::GitText<I>(
              "void",
              ("reset<>(std::shared_ptr<" + std::string(detail::kGitName<I>) + ">)").c_str()),
          static_cast<uint32_t>(hr));
    }
    std::promise<int> registered;
    std::future<int> done = registered.get_future();
    std::shared_future<void> previous = task_;
    std::shared_future<void> next = std::async(
                                        std::launch::async,
                                        [this, temporary, promise = std::move(registered)](
                                            std::shared_future<void> before) mutable {
                                          Work(temporary, promise, std::move(before));
                                        },
                                        previous)
                                        .share();
    try {
      done.get();
    } catch (...) {
      git->RevokeInterfaceFromGlobal(temporary);
      next.wait();  // the failed worker has ended; the previous one still serves
      throw;
    }
    task_ = std::move(next);
    git->RevokeInterfaceFromGlobal(temporary);
  }

  // A pointer for the calling thread and the apartment entry made for it; keep both while used.
  std::pair<std::shared_ptr<I>, CoInitializeGuard> get() const {
    CoInitializeGuard guard(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ATL::CComPtr<IGlobalInterfaceTable> git = GetGit();
    I* raw = nullptr;
    const HRESULT hr = git->GetInterfaceFromGlobal(cookie_, kIid, reinterpret_cast<void**>(&raw));
    if (hr != S_OK) {
      const std::string name = detail::kGitName<I>;
      throw kolva::win32::Win32Exception(
          detail::GitText<I>(
              ("std::pair<std::shared_ptr<" + name + ">, nox::com::CoInitializeGuard>").c_str(),
              "get<>() const"),
          static_cast<uint32_t>(hr));
    }
    return {std::shared_ptr<I>(raw, Releaser<I>()), std::move(guard)};
  }

  explicit operator bool() const { return keeper_ != nullptr; }

 private:
  // The registration worker: registers on its own thread, installs its keeper, then holds the
  // registration until its keeper's deleter signals it.
  void Work(DWORD temporary, std::promise<int>& promise, std::shared_future<void> before) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD cookie = 0;
    try {
      if (!event) throw kolva::win32::Win32Exception("CreateEventW");
      ATL::CComPtr<IGlobalInterfaceTable> git = GetGit();
      {
        ATL::CComPtr<I> object;
        HRESULT hr =
            git->GetInterfaceFromGlobal(temporary, kIid, reinterpret_cast<void**>(&object.p));
        if (hr != S_OK) {
          throw kolva::win32::Win32Exception(detail::kGitWorkerText, static_cast<uint32_t>(hr));
        }
        hr = git->RegisterInterfaceInGlobal(object, kIid, &cookie);
        if (hr != S_OK) {
          throw kolva::win32::Win32Exception(detail::kGitWorkerText, static_cast<uint32_t>(hr));
        }
      }
      cookie_ = cookie;
      std::shared_ptr<void> keeper(
          nullptr, [event, before = std::move(before)](void*) { Keep(event, before); });
      keeper_.swap(keeper);
      keeper.reset();  // the previous keeper: its worker revokes once no copy holds it
    } catch (...) {
      promise.set_exception(std::current_exception());
      if (event) CloseHandle(event);
      if (init >= 0) CoUninitialize();
      return;
    }
    promise.set_value(1);
    WaitForSingleObject(event, INFINITE);
    try {
      GetGit()->RevokeInterfaceFromGlobal(cookie);
    } catch (...) {
      // the table itself is gone: nothing left to revoke
    }
    CloseHandle(event);
    if (init >= 0) CoUninitialize();
  }

  static void Keep(HANDLE event, const std::shared_future<void>& before) noexcept {
    SetEvent(event);
    if (!before.valid()) return;
    try {
      before.get();
    } catch (const std::future_error& e) {
      TSSDK_LOG_AT(qvrlog::kWarn, detail::kGitSource, detail::kGitKeeperFutureError,
                   detail::kGitKeeperText, "std::future_error %d", e.code().value());
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT_AT(qvrlog::kWarn, detail::kGitSource, detail::kGitKeeperError,
                        detail::kGitKeeperText, e.what());
    } catch (...) {
    }
  }

  DWORD cookie_ = 0;
  std::shared_future<void> task_;
  std::shared_ptr<void> keeper_;
};

}  // namespace nox::com
