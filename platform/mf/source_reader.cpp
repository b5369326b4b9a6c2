// The source reader of the Media Foundation stand-in, in asynchronous mode: each ReadSample asks
// for one frame; a worker thread of the reader fetches it from camsim, paces it at the stream's
// frame rate and hands it to the callback.
#include <condition_variable>
#include <thread>

#include "platform/mf/mf_internal.h"
#include "platform/mf/mft0.h"
#include "platform/video/video_wire.h"
#include "platform/win32/clock.h"

namespace platform::mf {
namespace {

// Delivers camera frames to a callback, one for each read request that is neither flushed nor cut
// off by the reader's end. SourceReader checks the arguments and passes requests to ReaderCore,
// which counts them under a mutex. The core's worker thread starts the stream when needed, waits
// until the frame is due, fetches it and calls OnReadSample. Flushes, type changes and the exit
// are flags that the worker picks up, so errors of the device arrive in the callback and not from
// ReadSample. The mutex is released around device calls and callbacks. PassThroughTransform stands
// apart and only forwards its initialisation to the video service.
class PassThroughTransform final : public ComObject<PassThroughTransform, IMFTransform, IMft0> {
 public:
  explicit PassThroughTransform(std::string path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }
  // Sends only the device path, in a pooled call and not in the reader's session; the reply's
  // status becomes the result.
  HRESULT STDMETHODCALLTYPE Initialize() override {
    device::WireWriter w;
    w.Str(path_);
    return ReplyHresult(
        PooledCall(video_wire::kVideoService, video_wire::kInitializeMft, w.data()));
  }

 private:
  std::string path_;
};

// Index 0 and the symbolic name mean the same stream. The "any" and "all" values are accepted
// separately by the methods that allow them.
bool IsFirstVideoStream(DWORD stream) {
  return stream == 0 || stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
}

// The reader's state, shared with its worker thread so the thread may outlive the COM object
// (the last Release can happen inside a callback on the worker itself).
class ReaderCore {
 public:
  ReaderCore(ComPtr<IMFMediaSource> source, MediaSourceState* state,
             ComPtr<IMFSourceReaderCallback> callback)
      : source_(std::move(source)), state_(state), callback_(std::move(callback)) {}

  // The thread's copy of the pointer keeps the core alive until Run returns, so a started core is
  // freed only after Stop has told the worker to exit.
  void Start(const std::shared_ptr<ReaderCore>& self) {
    worker_ = std::thread([self] { self->Run(); });
  }

  // Ends the worker. A worker inside a callback that waits for the releasing thread (a lock the
  // releaser holds) would never finish: after a short real-time wait it is left to end on its own;
  // it keeps this state alive until then.
  void Stop() {
    // The flag is set under the mutex, so the worker cannot miss it between testing its condition
    // and going to sleep.
    std::unique_lock<std::mutex> lock(mutex_);
    exit_ = true;
    wake_.NotifyAll();
    if (!worker_.joinable()) return;
    // On the worker's own thread the wait could only time out, as done_ is set by that same thread
    // later.
    if (worker_.get_id() != std::this_thread::get_id()) {
      finished_.wait_for(lock, std::chrono::seconds(2), [&] { return done_; });
    }
    const bool done = done_;
    lock.unlock();
    if (done && worker_.get_id() != std::this_thread::get_id()) {
      // Returns quickly, because done_ is set at the very end of Run.
      worker_.join();
    } else {
      // A std::thread that is still joinable when destroyed terminates the process, so the worker
      // must be let go here.
      worker_.detach();
    }
  }

  const FunctionInfo& function() const { return state_->function(); }
  bool shutdown() const { return state_->IsShutdown(); }

  // Only counts the request and returns. Three calls in a row leave pending_ at 3, and the worker
  // serves them one after another.
  HRESULT RequestSample() {
    if (!callback_) return MF_E_INVALIDREQUEST;
    if (shutdown()) return MF_E_SHUTDOWN;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
    }
    wake_.NotifyAll();
    return S_OK;
  }

  HRESULT Flush() {
    if (shutdown()) return MF_E_SHUTDOWN;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Also for a removed device, whose reads fail at once: its flush completes at once too.
      pending_ = 0;
      // Flushes made before the worker gets to them are merged: two quick calls can lead to a
      // single OnFlush.
      ++flushes_;
    }
    wake_.NotifyAll();
    return S_OK;
  }

  // Nothing is sent to the device here. The worker restarts the stream at the next read, so a
  // refused type shows up as an error in OnReadSample. Choosing the current type again also causes
  // a restart.
  HRESULT SetCurrentType(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentType_ = index;
    restart_ = true;
    return S_OK;
  }
  int currentType() {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentType_;
  }

 private:
  // Exit comes before flushes and flushes before reads. The mutex is held throughout except while
  // waiting, calling the device or calling back.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!exit_ && pending_ == 0 && flushes_ == 0) wake_.Wait(lock);
      if (exit_) break;
      if (flushes_ > 0) {
        // Cleared before the mutex is released below, so a flush that arrives during the stop or
        // the callback is counted anew and gets its own OnFlush.
        flushes_ = 0;
        StopStreamLocked(lock);
        // The callback may call ReadSample or Flush, which take this mutex; holding it here would
        // deadlock.
        lock.unlock();
        callback_->OnFlush(0);
        lock.lock();
        continue;
      }
      // Counted down before delivery, so a request made inside the callback adds to the count and
      // is served next.
      --pending_;
      DeliverOne(lock);
    }
    // The stream is stopped before done_ is set, so a Stop that sees done_ knows the device call
    // is over.
    StopStreamLocked(lock);
    done_ = true;
    finished_.notify_all();
  }

  // Marks the stream as not running, which makes the next read start it again.
  void DeliverError(std::unique_lock<std::mutex>& lock, HRESULT hr) {
    streaming_ = false;
    lock.unlock();
    callback_->OnReadSample(hr, 0, MF_SOURCE_READERF_ERROR, 0, nullptr);
    lock.lock();
  }

  void DeliverOne(std::unique_lock<std::mutex>& lock) {
    if (deviceGone_) {
      // A removed device stays removed for this reader: every read fails at once.
      DeliverError(lock, HRESULT_FROM_WIN32(device::wire_error::kDeviceNotConnected));
      return;
    }
    auto session = state_->session();
    // True for the first read, after a flush or an error, and after a type change; only the last
    // finds a running stream to stop first.
    if (!streaming_ || restart_) {
      if (streaming_) StopStreamLocked(lock);
      // Cleared in the same hold of the mutex that copies currentType_, so a change during the
      // start call sets it again and is honoured at the next read.
      restart_ = false;
      const int type = currentType_;
      lock.unlock();
      device::WireWriter w;
      w.U32(static_cast<uint32_t>(type));
      device::Reply reply =
          session->CallFeature(video_wire::kVideoService, video_wire::kStartStream, w.data());
      lock.lock();
      if (reply.status != 0) {
        NoteGone(reply);
        DeliverError(lock, ReplyHresult(reply));
        return;
      }
      device::WireReader r(reply.body);
      periodUs_ = r.U32();
      streaming_ = true;
      // With no frames counted, the first frame after a start is fetched without pacing.
      frames_ = 0;
      start_ = GetClock().Monotonic();
    }
    // Pace: frame n is due n periods after the start; a consumer that falls behind is not
    // served a burst of late frames, and none waits longer than one period for its frame.
    if (periodUs_ > 0 && frames_ > 0) {
      const Nanoseconds period = std::chrono::microseconds(periodUs_);
      const Nanoseconds sinceStart =
          std::chrono::microseconds(static_cast<uint64_t>(periodUs_) * frames_);
      Nanoseconds due = start_ + sinceStart;
      Nanoseconds now = GetClock().Monotonic();
      // With a period of 33,333 us and 3 frames done, the next is due 99,999 us after the start.
      // If 140,000 us have passed, that is beyond 133,332, so the start moves to now minus 99,999:
      // this frame goes out at once and the next is due one period later.
      if (now > due + period || due > now + period) {
        start_ = now - sinceStart;
      } else {
        Deadline deadline(due > now ? due - now : Nanoseconds(0));
        while (!exit_ && flushes_ == 0 && deadline.Left()) wake_.WaitUntil(lock, deadline);
        // The request is used up without a callback; Run then handles the exit or the flush.
        if (exit_ || flushes_ > 0) return;
      }
    }
    // Requests, flushes and Stop must not wait for the device, so the fetch runs without the
    // mutex.
    lock.unlock();
    device::Reply reply =
        session->CallFeature(video_wire::kVideoService, video_wire::kReadFrame, {});
    lock.lock();
    if (exit_ || flushes_ > 0) return;  // the frame was asked for before the flush: dropped
    if (reply.status != 0) {
      NoteGone(reply);
      DeliverError(lock, ReplyHresult(reply));
      return;
    }
    device::WireReader r(reply.body);
    uint32_t number = r.U32();
    auto frame = r.Block();
    // Checked once after both reads: a reply too short for the number or the block ends as an
    // error and not as a partial frame.
    if (!r.ok()) {
      DeliverError(lock, E_UNEXPECTED);
      return;
    }
    // The frame is a view into the reply's body. Its place is kept as an offset because the body
    // is moved into the sample below; an empty frame gets offset 0.
    const size_t offset = frame.empty() ? 0 : static_cast<size_t>(frame.data() - reply.body.data());
    const DWORD length = static_cast<DWORD>(frame.size());
    const int type = currentType_;
    LONG pitch = 0;
    if (type >= 0 && static_cast<size_t>(type) < function().types.size()) {
      const auto& info = function().types[static_cast<size_t>(type)];
      // Bytes per row: 614,400 bytes over 480 rows give 1,280. The pitch stays 0 when the type or
      // its height is unknown.
      if (info.height > 0) pitch = static_cast<LONG>(info.frameBytes / info.height);
    }
    // Derived from the frame's number, not from the clock: number 30 at 33,333 us gives 9,999,900.
    // The cast comes first so that the product is computed in 64 bits.
    LONGLONG time = static_cast<LONGLONG>(number) * periodUs_ * 10;  // 100-ns units
    ++frames_;
    ComPtr<IMFSample> sample;
    CreateFrameSample(std::move(reply.body), offset, length, pitch, time, &sample);
    lock.unlock();
    callback_->OnReadSample(S_OK, 0, 0, time, sample.Get());
    // Dropped before the mutex is taken again, so the reader's reference does not last into the
    // next wait.
    sample.Reset();
    lock.lock();
  }

  // The flag is not reset, so after either of these two errors a new reader is needed. Call with
  // the mutex held.
  void NoteGone(const device::Reply& reply) {
    if (reply.status == device::wire_error::kDeviceNotConnected ||
        reply.status == device::wire_error::kFileNotFound) {
      deviceGone_ = true;
    }
  }

  // Enter with the mutex held; it is released during the call and held again on return, so callers
  // must not rely on state read before. The reply is ignored, and the stream counts as stopped
  // either way.
  void StopStreamLocked(std::unique_lock<std::mutex>& lock) {
    if (!streaming_) return;
    streaming_ = false;
    auto session = state_->session();
    lock.unlock();
    session->CallFeature(video_wire::kVideoService, video_wire::kStopStream, {});
    lock.lock();
  }

  ComPtr<IMFMediaSource> source_;
  MediaSourceState* state_;  // the source's, kept alive by source_
  ComPtr<IMFSourceReaderCallback> callback_;
  std::thread worker_;

  std::mutex mutex_;  // guards everything below
  ClockCondition wake_;
  std::condition_variable finished_;  // real time: only bounds the wait for the worker's end
  bool exit_ = false;
  bool done_ = false;
  int pending_ = 0;
  int flushes_ = 0;
  bool streaming_ = false;
  bool restart_ = false;
  bool deviceGone_ = false;
  int currentType_ = 0;
  uint32_t periodUs_ = 0;
  // Frames since the last stream start. Being 64 bits wide, it also keeps the due-time product
  // from overflowing 32 bits.
  uint64_t frames_ = 0;
  Nanoseconds start_{0};
};

class SourceReader final : public ComObject<SourceReader, IMFSourceReaderEx> {
 public:
  // Reader and core each hold a reference to the source, as a detached worker can outlive the
  // reader and still use the state.
  SourceReader(ComPtr<IMFMediaSource> source, MediaSourceState* state,
               ComPtr<IMFSourceReaderCallback> callback)
      : source_(source),
        state_(state),
        core_(std::make_shared<ReaderCore>(source, state, std::move(callback))) {
    core_->Start(core_);
  }
  ~SourceReader() override { core_->Stop(); }

  // The class lists only the extended interface, so the identifier of its base is answered here;
  // other identifiers go to ComObject.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualIID(riid, IidOf<IMFSourceReader>())) {
      *ppv = static_cast<IMFSourceReader*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) override {
    if (!selected) return E_POINTER;
    if (!IsFirstVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    *selected = selected_.load() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) override {
    if (state_->IsShutdown()) return MF_E_SHUTDOWN;
    if (!IsFirstVideoStream(stream) && stream != MF_SOURCE_READER_ALL_STREAMS)
      return MF_E_INVALIDSTREAMNUMBER;
    // Affects later ReadSample calls only; requests already counted are still served.
    selected_.store(selected != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index,
                                               IMFMediaType** type) override {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (state_->IsShutdown()) return MF_E_SHUTDOWN;
    if (!IsFirstVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    const auto& types = state_->function().types;
    // With three types, indexes 0 to 2 succeed and 3 ends the enumeration.
    if (index >= types.size()) return MF_E_NO_MORE_TYPES;
    return CreateMediaTypeFor(types[index], type);
  }
  // Builds the type from the table entry, so extra attributes of the object given to
  // SetCurrentMediaType do not come back.
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (!type) return E_POINTER;
    if (!IsFirstVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    const auto& types = state_->function().types;
    int index = core_->currentType();
    if (index < 0 || static_cast<size_t>(index) >= types.size()) return MF_E_NOT_INITIALIZED;
    return CreateMediaTypeFor(types[static_cast<size_t>(index)], type);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
    if (!type) return E_POINTER;
    if (state_->IsShutdown()) return MF_E_SHUTDOWN;
    if (!IsFirstVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    GUID subtype{};
    UINT32 width = 0, height = 0, num = 0, den = 0;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
      return MF_E_INVALIDMEDIATYPE;
    }
    // The rate is optional: without it, the first entry with the right subtype and size is taken.
    bool hasRate = SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den));
    const auto& types = state_->function().types;
    for (size_t i = 0; i < types.size(); ++i) {
      const auto& t = types[i];
      if (!IsEqualGUID(t.subtype, subtype) || t.width != width || t.height != height) continue;
      // Cross-multiplied so that equal rates match in any form: 30/1 equals 30000/1000 because 30
      // * 1000 = 30000 * 1. The 64-bit casts keep the products from overflowing.
      if (hasRate &&
          !(static_cast<uint64_t>(num) * t.rateMaxDen == static_cast<uint64_t>(t.rateMaxNum) * den))
        continue;
      return core_->SetCurrentType(static_cast<int>(i));
    }
    return MF_E_INVALIDMEDIATYPE;
  }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* streamFlags,
                                       LONGLONG* timestamp, IMFSample** sample) override {
    if (actualStream || streamFlags || timestamp || sample)
      return E_INVALIDARG;  // asynchronous mode only
    if (!IsFirstVideoStream(stream) && stream != MF_SOURCE_READER_ANY_STREAM)
      return MF_E_INVALIDSTREAMNUMBER;
    if (!selected_.load()) return MF_E_INVALIDREQUEST;
    return core_->RequestSample();
  }
  HRESULT STDMETHODCALLTYPE Flush(DWORD stream) override {
    if (!IsFirstVideoStream(stream) && stream != MF_SOURCE_READER_ALL_STREAMS)
      return MF_E_INVALIDSTREAMNUMBER;
    return core_->Flush();
  }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID riid,
                                                LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only the media source itself can be asked for, with a null service; no stream offers a
    // service of its own.
    if (stream != MF_SOURCE_READER_MEDIASOURCE || !IsEqualGUID(service, GUID_NULL)) {
      return static_cast<HRESULT>(0xC00D36BAu);  // MF_E_UNSUPPORTED_SERVICE
    }
    return source_->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetTransformForStream(DWORD stream, DWORD index, GUID* category,
                                                  IMFTransform** transform) override {
    if (!transform) return E_POINTER;
    *transform = nullptr;
    if (!IsFirstVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    // There is at most one transform, so a caller counting upwards stops at index 0 or 1.
    if (index != 0 || !state_->function().hasPassThroughTransform) return MF_E_INVALIDINDEX;
    if (category) *category = GUID_NULL;
    *transform = new PassThroughTransform(state_->function().path);
    return S_OK;
  }

 private:
  ComPtr<IMFMediaSource> source_;
  MediaSourceState* state_;
  std::shared_ptr<ReaderCore> core_;
  // Atomic because it is read and set without the core's mutex.
  std::atomic<bool> selected_{true};
};

}  // namespace
}  // namespace platform::mf

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader) {
  using namespace platform::mf;
  if (!source || !reader) return E_POINTER;
  *reader = nullptr;
  MediaSourceState* state = SourceStateOf(source);
  // Only a source whose state can be found is accepted, since the reader works on that state and
  // not through the interface.
  if (!state) return E_INVALIDARG;
  if (state->IsShutdown()) return MF_E_SHUTDOWN;
  platform::ComPtr<IMFSourceReaderCallback> callback;
  // The result of the lookup is not checked: without attributes or a callback the reader is still
  // created, and ReadSample then returns MF_E_INVALIDREQUEST.
  if (attributes) {
    attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK,
                           platform::IidOf<IMFSourceReaderCallback>(),
                           reinterpret_cast<void**>(callback.ReleaseAndGetAddressOf()));
  }
  *reader = static_cast<IMFSourceReader*>(
      new SourceReader(platform::ComPtr<IMFMediaSource>(source), state, std::move(callback)));
  return S_OK;
}
