// The device's reads: asynchronous reads matched with the frames the service delivers (the pending
// reads, the buffered sample, the import of a frame from the service's pool), their sync points,
// and the service's messages.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "sdkmodule/qvrcamera_nox_m410/device_texts.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"
#include "service/common/exceptions.h"
#include "service/libnox/frame_buffer.h"
#include "service/common/scope_guard.h"
#include "service/common/scope_log.h"
#include "service/libnox_client/buffer_proxy.h"

namespace nox {

namespace {

// Pairs each read with frames from the service, whichever comes first. ReadStreamsAsync answers
// from the buffered sample when that is complete for the requested streams, and otherwise queues a
// read with an empty sample and a sync point. OnBufferAvailable locks and maps the service's
// buffer, checks the frame and lets ImportFrame fill the waiting reads in order, buffering streams
// nobody waits for. Service messages fail the queued reads or refresh the projection or profiles.
// All of this state is guarded by the device mutex, which the helpers expect to be held.
constexpr int kProjectionMetadataId = 0x3546785A;
using device_text::kSource;
constexpr const char* kBufferText = device_text::kOnBufferAvailable;
constexpr const char* kSignalText = device_text::kSignalSyncPoint;

// Collects the images in kStreamBits order without taking references, so they must outlive the use
// of the list.
std::vector<void*> OutputsOf(QVRImage* const* images, int32_t streams) {
  std::vector<void*> outputs;
  for (int bit : kStreamBits) {
    if (streams & bit) outputs.push_back(images[StreamIndex(bit)]);
  }
  return outputs;
}

// Bytes of one pixel of the first plane; 0 for a format no stream carries.
int BytesPerPixel(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
    case QVRImage::PIXEL_FORMAT_NV12:
      return 1;
    case QVRImage::PIXEL_FORMAT_YUY2:
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
    case QVRImage::PIXEL_FORMAT_Y16:
      return 2;
    case QVRImage::PIXEL_FORMAT_RGB24:
      return 3;
    case QVRImage::PIXEL_FORMAT_RGB32:
    case QVRImage::PIXEL_FORMAT_DEPTH_F32:
      return 4;
    default:
      // CheckFrame refuses a plane whose row comes to 0 bytes, so an unlisted format stops there.
      return 0;
  }
}

int BitCount(int32_t mask) { return __builtin_popcount(static_cast<unsigned>(mask)); }

}  // namespace

std::vector<ImageInfo> VariantToImageInfos(const VARIANT& planes) {
  if (planes.vt != (VT_ARRAY | VT_VARIANT)) throw std::invalid_argument("invalid variant type.");
  if (!planes.parray) ATL::AtlThrow(E_INVALIDARG);
  if (SafeArrayGetDim(planes.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  ATL::AtlCheck(SafeArrayCopy(planes.parray, &copy));
  // Destroys the copy on each way out, including the throws below.
  auto destroy = MakeScopeGuard([copy] { SafeArrayDestroy(copy); });
  LONG lower = 0, upper = -1;
  ATL::AtlCheck(SafeArrayGetLBound(copy, 1, &lower));
  ATL::AtlCheck(SafeArrayGetUBound(copy, 1, &upper));
  std::vector<ImageInfo> result;
  // Both bounds are inclusive and come from the array, which need not start at 0. An empty array
  // has its upper bound one below the lower, so the result is an empty list.
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT element;
    VariantInit(&element);
    // Hands out a copy of the element, which must be cleared after each pass.
    ATL::AtlCheck(SafeArrayGetElement(copy, &i, &element));
    auto clear = MakeScopeGuard([&element] { VariantClear(&element); });
    if (element.vt != (VT_ARRAY | VT_UI1)) throw std::invalid_argument("invalid variant type.");
    if (!element.parray || SafeArrayGetDim(element.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
    LONG elower = 0, eupper = -1;
    ATL::AtlCheck(SafeArrayGetLBound(element.parray, 1, &elower));
    ATL::AtlCheck(SafeArrayGetUBound(element.parray, 1, &eupper));
    // Computed in 64 bits, so extreme bounds cannot overflow.
    const int64_t length = int64_t{eupper} - elower + 1;
    void* bytes = nullptr;
    ATL::AtlCheck(SafeArrayAccessData(element.parray, &bytes));
    ImageInfo record;
    std::memset(&record, 0, sizeof record);
    // A shorter element leaves the rest of the record zero; of a longer one only the first sizeof
    // record bytes are taken.
    const size_t n = length <= 0 ? 0 : std::min<size_t>(sizeof record, static_cast<size_t>(length));
    if (n) std::memcpy(&record, bytes, n);
    SafeArrayUnaccessData(element.parray);
    result.push_back(record);
  }
  return result;
}

// Puts the new sync point both into *sp and into a shared pointer that releases it. That one
// reference belongs to the shared pointer, so the callers add another for the application.
std::shared_ptr<QVRSyncPoint> Device::CreateSyncPoint(std::vector<void*>& outputs,
                                                      QVRSyncPoint** sp) {
  const qvrStatus created = m_scheduler.CreateSyncPoint(
      static_cast<int>(outputs.size()), outputs.empty() ? nullptr : outputs.data(), sp);
  if (created < 0) throw CameraStatusException(created);
  return std::shared_ptr<QVRSyncPoint>(*sp, Releaser<QVRSyncPoint>());
}

// Signals the sync point with the status, then marks the outputs with the same status. A refusal
// of either throws; a sync point without the service interface counts as refused.
void Device::SignalSyncPoint(const std::shared_ptr<QVRSyncPoint>& syncPoint,
                             std::vector<void*>& outputs, qvrStatus status) {
  NOX_SCOPE_LOG();
  auto* service =
      static_cast<QVRSyncPointService*>(syncPoint->QueryInstance(QVRSyncPointService::CUID));
  const qvrStatus signalled =
      service ? service->SignalSyncPoint(status) : QVR_STATUS_HANDLE_INVALID;
  if (signalled < 0) {
    throw CameraStatusException(LocationText(kSignalText, kSource, device_text::kSignalRefused),
                                signalled);
  }
  const qvrStatus marked = m_scheduler.MarkOutputs(
      static_cast<int>(outputs.size()), outputs.empty() ? nullptr : outputs.data(), status);
  if (marked < 0)
    throw CameraStatusException(LocationText(kSignalText, kSource, device_text::kMarkRefused),
                                marked);
}

void Device::SignalContext(ReadContext& context, qvrStatus status) {
  QVRImage* images[8] = {};
  context.sample->GetImages(context.streams, images);
  // The images are held only for the signalling; the application has its own from
  // ReadStreamsAsync.
  auto release = MakeScopeGuard([&images] {
    for (QVRImage* image : images) {
      if (image) image->Release();
    }
  });
  std::vector<void*> outputs = OutputsOf(images, context.streams);
  SignalSyncPoint(context.syncPoint, outputs, status);
}

void Device::FailPendingReads(qvrStatus status) {
  // Kept after the queue is emptied: later reads return this status at once instead of waiting.
  m_lastServiceError = status;
  for (ReadContext& context : m_pendingReads) SignalContext(context, status);
  m_pendingReads.clear();
}

qvrStatus Device::ReadStreamsAsync(StreamType streams, QVRCapture::Sample* sample,
                                   QVRSyncPoint** sp) {
  return SafeExecuteEx([&]() -> qvrStatus {
    ScopeLog scope(device_text::kReadStreamsAsyncBody);
    if (!sp || !sample) return QVR_STATUS_HANDLE_INVALID;
    // Cleared before the checks below, so a refused read leaves null images rather than old
    // pointers.
    std::memset(sample->images, 0, sizeof sample->images);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_lastServiceError) return *m_lastServiceError;
    if (!m_activeStream) return QVR_STATUS_INIT_FAILED;
    // Zero stands for all the configured streams.
    if (streams == 0) streams = static_cast<StreamType>(m_streams);
    // A stream the configuration lacks never arrives: such a read would wait for ever.
    if ((streams & ~m_streams) != 0) return QVR_STATUS_PARAM_UNSUPPORTED;
    TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kRead, device_text::kReadStreamsAsync,
                 "ReadStreamsAsync %d", streams);
    // Only a buffered sample holding every requested stream will do; with depth alone in it, a
    // read of colour and depth has to wait.
    if (m_bufferedSample && m_bufferedSample->IsComplete(streams)) {
      TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kReadFromBuffered,
                   device_text::kReadStreamsAsync, "ReadStreamsAsync %d - from buffered", streams);
      m_bufferedSample->DetachImages(streams, sample->images);
      std::vector<void*> outputs = OutputsOf(sample->images, streams);
      QVRImage* first = outputs.empty() ? nullptr : static_cast<QVRImage*>(outputs.front());
      TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kReadSignalled,
                   device_text::kReadStreamsAsync, "SignalContext %d (%lld)", streams,
                   static_cast<long long>(first ? first->QueryTimeStamp() : 0));
      std::shared_ptr<QVRSyncPoint> syncPoint = CreateSyncPoint(outputs, sp);
      // The reference for the application, which outlives the local shared pointer.
      if (QVRAddRef* counted = QueryAddRef(syncPoint.get())) counted->AddRef();
      // The data is already there, so the application's wait ends at once.
      SignalSyncPoint(syncPoint, outputs, 0);
      return 0;
    }
    TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kReadWaits, device_text::kReadStreamsAsync,
                 "ReadStreamsAsync %d - wait for it..", streams);
    std::shared_ptr<ISample> fresh = m_sampleFactory.GetSample(streams, m_profileSet, nullptr);
    fresh->GetImages(streams, sample->images);
    std::vector<void*> outputs = OutputsOf(sample->images, streams);
    std::shared_ptr<QVRSyncPoint> syncPoint = CreateSyncPoint(outputs, sp);
    // The queue shares the sample whose images the application just received, so importing a frame
    // into it later fills those same images. No frame can be matched before this call returns, as
    // the device mutex is held.
    m_pendingReads.push_back({syncPoint, fresh, streams});
    const qvrStatus marked = m_scheduler.MarkOutputs(static_cast<int>(outputs.size()),
                                                     outputs.empty() ? nullptr : outputs.data(),
                                                     QVR_STATUS_EXEC_INPROGRESS);
    if (marked < 0) return marked;
    if (QVRAddRef* counted = QueryAddRef(syncPoint.get())) counted->AddRef();
    return 0;
  });
}

// Throws std::invalid_argument at the first value that does not fit. The caller must run it before
// it forms a pointer from the record's offsets.
void Device::CheckFrame(const _JvSampleMetaData& meta, const std::vector<ImageInfo>& planes,
                        uint32_t bufferSize, uint32_t bufferCount) const {
  const auto refuse = [](const char* what) {
    throw std::invalid_argument(std::string(kBufferText) + ": " + what);
  };
  // With 4 buffers, the ids 0 to 3 pass.
  if (meta.bufId < 0 || static_cast<uint32_t>(meta.bufId) >= bufferCount) refuse("buffer id");
  if (bufferSize < kFrameHeaderSize) refuse("buffer size");
  const int64_t room = int64_t{bufferSize} - kFrameHeaderSize;
  if (meta.dataOffset < 0 || meta.dataOffset > room) refuse("data offset");
  // Counted after the header and the frame's offset: a buffer of the header plus 1000 bytes with a
  // data offset of 200 leaves 800 for the planes.
  const int64_t available = room - meta.dataOffset;
  for (const ImageInfo& plane : planes) {
    // Every plane an import may take: any of a configured stream, whatever the scope says.
    if (!(m_streams & plane.streamType)) continue;
    // The image copies its own size from the plane (converting from the plane's format): a
    // plane of another size than the configured stream's would be read past its end.
    const QVRImage::ImageInfo& configured =
        m_profileSet.profiles[StreamIndex(plane.streamType)].imageInfo;
    if (plane.width != configured.width || plane.height != configured.height) {
      refuse("plane unlike its stream's configuration");
    }
    const int64_t rowBytes = int64_t{plane.width} * BytesPerPixel(plane.format);
    // A row of 0 bytes means an unsupported format. The pitch must cover a whole row: 1920 pixels
    // of 4 bytes need at least 7680, which also rules out a negative pitch.
    if (plane.width <= 0 || plane.height <= 0 || plane.offset < 0 || rowBytes <= 0 ||
        plane.pitch < rowBytes) {
      refuse("plane");
    }
    int64_t bytes = int64_t{plane.pitch} * plane.height;
    // The half-height chroma plane follows the first: 640 x 480 at pitch 640 takes 307200 + 153600
    // = 460800 bytes.
    if (plane.format == QVRImage::PIXEL_FORMAT_NV12) bytes += bytes / 2;
    if (int64_t{plane.offset} + bytes > available) refuse("plane outside its buffer");
  }
}

// Hands the frame's streams to the waiting reads, oldest first, and buffers the rest. Say colour
// is 1 and depth 2, the frame brings both (3), and read A waits for 2, read B for 3. A takes
// depth, leaving 1; B still overlaps that and imports both streams; nothing is left to buffer.
void Device::ImportFrame(const std::vector<ImageInfo>& constPlanes, unsigned char* data,
                         int32_t remaining, boost::optional<unsigned int> frameSetId) {
  std::vector<ImageInfo> planes = constPlanes;
  const auto mirror = static_cast<QVRCapture::Device::MirrorMode>(m_mirrorMode.load());
  // Ends because each pass clears at least one bit: a match overlaps the remaining streams, and
  // buffering takes them all.
  while (remaining != 0) {
    auto match = std::find_if(m_pendingReads.begin(), m_pendingReads.end(),
                              [remaining](const ReadContext& c) { return c.streams & remaining; });
    std::shared_ptr<ISample> target;
    int32_t mask;
    if (match == m_pendingReads.end()) {
      TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kBuffered, kBufferText, "%s",
                   "No pending read match found - buffering the sample");
      // The older planes of these streams make way for the new ones, while buffered streams this
      // frame lacks are kept.
      if (m_bufferedSample) m_bufferedSample->RemovePlanes(static_cast<StreamType>(remaining));
      m_bufferedSample = m_sampleFactory.GetSample(static_cast<StreamType>(m_streams), m_profileSet,
                                                   m_bufferedSample);
      target = m_bufferedSample;
      mask = remaining;
    } else {
      TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kMatched, kBufferText,
                   "Found a pending read match (%d / %d) - signalling the context", match->streams,
                   remaining);
      target = match->sample;
      mask = match->streams;
      // The read gets a newer frame of these streams than the buffered sample holds: a later
      // read served from it would go back in time (and pair an old frame with a new one).
      if (m_bufferedSample)
        m_bufferedSample->RemovePlanes(static_cast<StreamType>(remaining & mask));
    }
    target->ImportData(static_cast<StreamType>(mask), planes, data, mirror, frameSetId);
    // The store refuses a null object: without a projection there is nothing to attach.
    QVRSerializableService* serializable = ProjectionSerializable();
    if ((mask & QVRCapture::STREAM_TYPE_DEPTH) && serializable) {
      target->AttachSerializable(QVRCapture::STREAM_TYPE_DEPTH, kProjectionMetadataId,
                                 serializable);
    }
    remaining &= ~mask;
    // A read that still lacks a stream stays queued until a later frame brings it.
    if (match != m_pendingReads.end() && match->sample->IsComplete(match->streams)) {
      SignalContext(*match, 0);
      TSSDK_LOG_AT(qvrlog::kVerbose, kSource, device_text::kSignalled, kBufferText,
                   "SignalContext %d (%lld)", match->streams,
                   static_cast<long long>(planes.empty() ? 0 : planes.front().timeStamp));
      // Comes last, since erasing invalidates the iterator that the signal and the log line use.
      m_pendingReads.erase(match);
    }
  }
}

void Device::OnBufferAvailable(IJv3dBuffer* pBuf, _JvSampleMetaData* pMetaData) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_deviceMutex);
  if (!pBuf)
    throw nullptr_exception(LocationText(kBufferText, kSource, device_text::kNoBuffer) +
                            ": pFreeBuf");
  // The record is optional on the wire; a frame without one cannot be placed.
  if (!pMetaData)
    throw nullptr_exception(LocationText(kBufferText, kSource, device_text::kNoRecord) +
                            ": pMetaData");
  // Parsed before the buffer is locked, so a malformed record fails without touching it.
  const std::vector<ImageInfo> planes = VariantToImageInfos(pMetaData->planes);
  const HRESULT locked = pBuf->Lock();
  if (FAILED(locked)) {
    throw kolva::win32::Win32Exception(kBufferText, static_cast<uint32_t>(locked));
  }
  // Declared before the proxy, so the proxy is destroyed first and the buffer unlocked after it.
  auto unlock = MakeScopeGuard([pBuf] { pBuf->UnLock(); });
  BufferProxy proxy;
  const HRESULT mapped = proxy.Map(pBuf);
  if (FAILED(mapped)) {
    throw kolva::win32::Win32Exception(kBufferText, static_cast<uint32_t>(mapped));
  }
  // Must come before GetData, which takes the buffer id from the record, and before the offset is
  // added to the pointer.
  CheckFrame(*pMetaData, planes, proxy.BufferSize(), proxy.BufferCount());
  unsigned char* buffer = proxy.GetData(pMetaData->bufId);
  if (!buffer) {
    throw nullptr_exception(LocationText(kBufferText, kSource, device_text::kNoData) +
                            ": bufferProxy.GetData failed.");
  }
  unsigned char* data = buffer + pMetaData->dataOffset + kFrameHeaderSize;
  // Streams outside the configuration are dropped; if none is left, ImportFrame does nothing.
  const int32_t remaining = static_cast<int32_t>(pMetaData->streamTypeScope) & m_streams;
  boost::optional<unsigned int> frameSetId;
  // Only a frame carrying several streams gets an id, which ties its images together. The optional
  // keeps "no id" apart from the first id, 0; the unsigned counter wraps back to 0.
  if (BitCount(remaining) > 1) frameSetId = m_frameSetCounter++;
  ImportFrame(planes, data, remaining, frameSetId);
}

// Messages about a lost, busy or reconfigured stream fail the waiting reads, and so does a flag
// without a case here. The calibration and profile list updates leave the reads waiting.
void Device::OnServiceMessage(_Jv3dBufferFlag flag) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_deviceMutex);
  switch (flag) {
    case JV_3D_BUFFER_FLAG_DATAINFOCHANGED:
      FailPendingReads(QVR_STATUS_STREAM_CONFIG_CHANGED);
      break;
    case JV_3D_BUFFER_FLAG_DEVICE_LOST:
      FailPendingReads(QVR_STATUS_DEVICE_LOST);
      break;
    case JV_3D_BUFFER_FLAG_DEVICE_BUSY:
      FailPendingReads(QVR_STATUS_DEVICE_BUSY);
      break;
    case JV_3D_BUFFER_FLAG_CALIB_UPDATE:
      // Without a projection there is nothing to refresh; EnsureProjection makes one when it is
      // needed.
      if (m_projection) {
        m_projection->Reset();
        if (m_attachedMetadata) ReplaceAttachedMetadata();
      }
      break;
    case JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE:
      // Takes the profile mutex inside the device mutex, the same order as in SetStreamProfileSet;
      // the reverse order elsewhere could deadlock.
      ReadProfiles();
      break;
    default:
      FailPendingReads(QVR_STATUS_EXEC_ABORTED);
      break;
  }
}

}  // namespace nox
