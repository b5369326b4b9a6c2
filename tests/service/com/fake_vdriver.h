// A scripted virtual camera driver behind a video-input device: its filter answers IKsControl,
// queues the messages the test gives it (setting the registered event), records the replies,
// panels, frame announcements and the bytes each DONE copied, and fails any method on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/ks/ks.h"
#include "platform/win32/windows.h"
#include "service/com/jv_bridge_protocol.h"

namespace tstest {

// One mutex joins the test's thread and the threads calling the driver: scripting calls change the
// queue and results, KsMethod and KsEvent act on them, and the record getters return copies taken
// under the lock. A consumer registers its event through KsEvent, is signalled when Queue adds a
// message, fetches one message per request call and answers through the other method ids. Method
// calls that pass validation notify changed_, on which the Wait functions block. The public fields
// are written without the lock, so set them before other threads call in.
class FakeVirtualDriver : public IBaseFilter, public IKsControl {
 public:
  // --- scripting ---
  void Queue(const _JV_MSG& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(message);
    // With no event registered the message just stays queued; KsEvent signals for it on
    // registration.
    if (event_) SetEvent(event_);
  }
  // Sets the driver's event with nothing queued.
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event_) SetEvent(event_);
  }
  // The result stays in force for later calls until set again, so S_OK restores the method. The id
  // indexes a five-entry array unchecked and must be 0 to 4.
  void FailMethod(ULONG id, HRESULT hr) {
    std::lock_guard<std::mutex> lock(mutex_);
    methodResult_[id] = hr;
  }
  void SetGetBytes(ULONG bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    getBytes_ = bytes;
  }
  HRESULT eventResult = S_OK;
  bool offersKsControl = true;
  // Called with each reply as it arrives, before it is recorded.
  std::function<void(const _JV_MSG&)> onReply;

  // --- records ---
  HANDLE RegisteredEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return event_;
  }
  std::vector<_JV_MSG> Replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  std::vector<_JV_MSG> Panels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return panels_;
  }
  std::vector<_JV_MSG> Announcements() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announcements_;
  }
  std::vector<std::vector<uint8_t>> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t Fetches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetches_;
  }
  // Hang guard: waits (real time, bounded) until `n` replies have come.
  bool WaitReplies(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Replies given a failing result are not recorded, so they do not count towards n.
    return changed_.wait_for(lock, bound, [&] { return replies_.size() >= n; });
  }
  bool WaitFetches(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Fetches count even when they fail or find the queue empty.
    return changed_.wait_for(lock, bound, [&] { return fetches_ >= n; });
  }
  int refs = 1;

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown resolves through IBaseFilter because both bases derive from it, and COM identity
    // needs one fixed pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter)) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (offersKsControl && IsEqualIID(riid, platform::IidOf<IKsControl>())) {
      *ppv = static_cast<IKsControl*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++refs;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is deleted at zero: the object's lifetime belongs to its creator, whose reference is
    // the initial 1.
    return --refs;
  }

  // --- IKsControl ---
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data,
                                     ULONG dataLength, ULONG* bytesReturned) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *bytesReturned = 0;
    // The id check must precede the lookup below, since methodResult_ has entries only for 0 to 4.
    if (methodLength != sizeof(KSMETHOD) || !IsEqualGUID(method->Set, KSMETHODSETID_JvBridge) ||
        method->Flags != KSMETHOD_TYPE_SOURCE || method->Id > 4)
      return E_INVALIDARG;
    const HRESULT hr = methodResult_[method->Id];
    // Notifying before the records change loses no wake-up: the mutex is held until return, so a
    // waiter tests its condition only afterwards.
    changed_.notify_all();
    switch (method->Id) {
      case KSMETHOD_JV_MSG_REQUEST:
        ++fetches_;
        // A failed fetch leaves the queue untouched, so a later request can still get the message.
        if (FAILED(hr) || dataLength != kJvMsgSize) return FAILED(hr) ? hr : E_INVALIDARG;
        if (queue_.empty()) return S_OK;
        std::memcpy(data, &queue_.front(), kJvMsgSize);
        queue_.pop_front();
        *bytesReturned = kJvMsgSize;
        // Several Queue calls may collapse into one wake-up, so each fetch signals again while
        // messages remain. With three queued, the first and second fetches set the event and the
        // third does not.
        if (!queue_.empty() && event_) SetEvent(event_);
        return S_OK;
      case KSMETHOD_JV_MSG_REPLY:
        // The callback runs with the mutex held and must not call this object's locking methods,
        // such as Queue or Replies, or it deadlocks.
        if (onReply) onReply(*static_cast<_JV_MSG*>(data));
        if (SUCCEEDED(hr)) replies_.push_back(*static_cast<_JV_MSG*>(data));
        return hr;
      case KSMETHOD_JV_PANEL_GET:
        if (SUCCEEDED(hr)) panels_.push_back(*static_cast<_JV_MSG*>(data));
        return hr;
      case KSMETHOD_JV_VIDEO_BUFFER_GET:
        // Recorded even when the scripted result is a failure, unlike replies, panels and frames.
        announcements_.push_back(*static_cast<_JV_MSG*>(data));
        if (SUCCEEDED(hr)) *bytesReturned = getBytes_;
        return hr;
      case KSMETHOD_JV_VIDEO_BUFFER_DONE: {
        const auto* b = static_cast<const uint8_t*>(data);
        if (SUCCEEDED(hr)) frames_.emplace_back(b, b + dataLength);
        return hr;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data,
                                    ULONG dataLength, ULONG*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* d = static_cast<const KSEVENTDATA*>(data);
    if (!event) {  // disable
      // Only the registered handle is cleared; disabling with another one, or with null data,
      // changes nothing yet succeeds.
      if (d && d->EventHandle.Event == event_) event_ = nullptr;
      return S_OK;
    }
    if (FAILED(eventResult)) return eventResult;
    if (eventLength != sizeof(KSEVENT) || dataLength != sizeof(KSEVENTDATA) ||
        !IsEqualGUID(event->Set, KSEVENTSETID_JvBridge) || event->Id != 0 ||
        event->Flags != KSEVENT_TYPE_ENABLE || d->NotificationType != KSEVENTF_EVENT_HANDLE)
      return E_INVALIDARG;
    event_ = d->EventHandle.Event;
    if (!queue_.empty()) SetEvent(event_);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<_JV_MSG> queue_;
  std::vector<_JV_MSG> replies_, panels_, announcements_;
  std::vector<std::vector<uint8_t>> frames_;
  HRESULT methodResult_[5] = {S_OK, S_OK, S_OK, S_OK, S_OK};
  ULONG getBytes_ = kJvMsgSize;
  size_t fetches_ = 0;
  HANDLE event_ = nullptr;
};

}  // namespace tstest
