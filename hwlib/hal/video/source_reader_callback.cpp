#include "hwlib/hal/video/source_reader_callback.h"

#include "hwlib/hal/video/video_traits.h"
#include "hwlib/hal/video/video_sample.h"

using namespace Zanto;

namespace {

// A frame carries the camera's clock in its first four bytes.
constexpr DWORD kClockBytes = 4;
// More calls at once than this drop the newest frame.
constexpr int kMaxInFlight = 2;

// One call counted in the in-flight count for as long as it lives.
class InFlight {
 public:
  explicit InFlight(std::atomic<int>& count) : count_(count), value_(count.fetch_add(1) + 1) {}
  ~InFlight() { count_.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  int value() const { return value_; }

 private:
  std::atomic<int>& count_;
  const int value_;
};

// A media buffer locked for reading; unlocked on every way out.
class LockedBuffer {
 public:
  explicit LockedBuffer(IMFMediaBuffer* buffer) : buffer_(buffer) {
    DWORD max = 0;
    buffer_->GetMaxLength(&max);
    length_ = max;
    locked_ = SUCCEEDED(buffer_->Lock(&data_, &length_, &length_)) && data_;
  }
  ~LockedBuffer() {
    if (locked_) buffer_->Unlock();
  }
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;
  bool locked() const { return locked_; }
  BYTE* data() const { return data_; }
  DWORD length() const { return length_; }

 private:
  IMFMediaBuffer* buffer_;
  BYTE* data_ = nullptr;
  DWORD length_ = 0;
  bool locked_ = false;
};

}  // namespace

MFDevice::SourceReaderCallback::SourceReaderCallback(MFDevice* device, TCamType part,
                                                     int cameraIndex)
    : m_part(part), m_cameraIndex(cameraIndex), m_device(device) {}

MFDevice::SourceReaderCallback::~SourceReaderCallback() = default;

HRESULT MFDevice::SourceReaderCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) ||
      IsEqualIID(riid, platform::IidOf<IMFSourceReaderCallback>())) {
    *ppv = static_cast<IMFSourceReaderCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MFDevice::SourceReaderCallback::AddRef() { return m_refCount.fetch_add(1) + 1; }

ULONG MFDevice::SourceReaderCallback::Release() {
  ULONG left = m_refCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

void MFDevice::SourceReaderCallback::ResetTimeStamps() {
  // Not under the frame lock: a frame being handled must not hold up starting or stopping.
  m_resetTimeStamps.store(true);
}

void MFDevice::SourceReaderCallback::BindStreamSink(StreamSink* sink) {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  m_sink = m_device ? sink : nullptr;
}

void MFDevice::SourceReaderCallback::DetachDevice() {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  m_device = nullptr;
  m_sink = nullptr;
}

bool MFDevice::SourceReaderCallback::WaitUntilNoFrameIsHandedOn(uint64_t limitMs) {
  std::unique_lock<std::mutex> lock(m_handOnLock);
  return m_handedOn.WaitForMs(lock, limitMs, [&] { return m_handingOn == 0; });
}

StreamSink* MFDevice::SourceReaderCallback::BoundSink(bool* present) {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  if (present) *present = m_device && m_device->reader() && m_device->hal();
  return m_sink;
}

void MFDevice::SourceReaderCallback::HandOn(StreamSink* sink, const VideoSample& sample) {
  if (!sink) return;
  if (m_part == CamType_Color) {
    sink->OnColorSample(sample);
  } else if (m_part == CamType_Depth) {
    sink->OnDepthSample(sample);
  }
}

// Counted from before the sink is looked up until the call into it is over, so a release that
// detached the device and then waits covers every call that may still reach the sink.
class MFDevice::SourceReaderCallback::HandingOn {
 public:
  explicit HandingOn(SourceReaderCallback& callback) : callback_(callback) {
    std::lock_guard<std::mutex> lock(callback_.m_handOnLock);
    ++callback_.m_handingOn;
  }
  ~HandingOn() {
    std::lock_guard<std::mutex> lock(callback_.m_handOnLock);
    --callback_.m_handingOn;
    callback_.m_handedOn.NotifyAll();
  }
  HandingOn(const HandingOn&) = delete;
  HandingOn& operator=(const HandingOn&) = delete;

 private:
  SourceReaderCallback& callback_;
};

HRESULT MFDevice::SourceReaderCallback::OnReadSample(HRESULT status, DWORD streamIndex,
                                                     DWORD streamFlags, LONGLONG,
                                                     IMFSample* sample) {
  if (!sample && streamFlags == MF_SOURCE_READERF_ERROR) {
    const TZANTO_STATUS mapped = status == MF_E_HW_MFT_FAILED_START_STREAMING
                                     ? zantoFailedToStartStreamLackOfHwResources
                                 : status != S_OK ? zantoFrameFailure
                                                  : zantoSuccess;
    std::lock_guard<std::mutex> lock(m_frameLock);
    const HandingOn handingOn(*this);
    if (m_part == CamType_Color) {
      ZLOG_WARN("OnReadSample of color camera - got an error " << status << " camera index "
                                                               << m_cameraIndex);
    } else {
      ZLOG_WARN("OnReadSample of depth depth - got an error " << status << " camera index "
                                                              << m_cameraIndex);
    }
    // No further sample is asked for: the part is silent until it is started again.
    HandOn(BoundSink(), VideoSample{nullptr, 0, nullptr, 0, 0, mapped});
    return S_OK;
  }

  // Not under the frame lock: the next sample is asked for while another frame is handled.
  platform::ComPtr<IMFSourceReader> reader;
  {
    std::lock_guard<std::mutex> deviceLock(m_deviceLock);
    if (m_device) reader = m_device->reader();
  }
  HRESULT next =
      reader ? reader->ReadSample(streamIndex, 0, nullptr, nullptr, nullptr, nullptr) : E_POINTER;
  if (FAILED(next)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  const InFlight inFlight(m_inFlight);
  if (inFlight.value() > kMaxInFlight) {
    // Frame numbering shows the gap.
    const HandingOn handingOn(*this);
    StreamSink* sink = BoundSink();
    if (sink && m_part != CamType_NoneOrError) sink->CountDroppedFrame(m_part);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  std::lock_guard<std::mutex> frame(m_frameLock);
  const HandingOn handingOn(*this);
  bool present = false;
  StreamSink* sink = BoundSink(&present);
  if (!present) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  if (!sample || streamFlags != 0) return S_OK;

  platform::ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || !buffer) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  const LockedBuffer locked(buffer.Get());
  if (!locked.locked()) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  if (m_resetTimeStamps.exchange(false)) m_timeStamps.Reset();
  const BYTE* data = locked.data();
  if (locked.length() < kClockBytes) {
    // Too short to hold the camera clock: delivered as a failed, empty frame, never read past.
    ZLOG_WARN("OnReadSample got a frame of " << locked.length() << " bytes, camera index "
                                             << m_cameraIndex);
    HandOn(sink, VideoSample{nullptr, 0, buffer.Get(), 0, 0, zantoFrameFailure});
  } else {
    const uint32_t raw = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                         (static_cast<uint32_t>(data[2]) << 16) |
                         (static_cast<uint32_t>(data[3]) << 24);
    const uint64_t timeStamp = TimeStampOf(m_timeStamps.Unwrap(raw));
    HandOn(sink, VideoSample{locked.data(), static_cast<int64_t>(locked.length()), buffer.Get(),
                             timeStamp, raw, zantoSuccess});
  }
  return S_OK;
}

HRESULT MFDevice::SourceReaderCallback::OnFlush(DWORD) {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  if (m_device && m_device->flushEvent()) SetEvent(m_device->flushEvent());
  return S_OK;
}

HRESULT MFDevice::SourceReaderCallback::OnEvent(DWORD, IMFMediaEvent*) { return S_OK; }
