/*
 * Opens and closes the colour and depth parts of one camera, passes samples from the reader
 * threads to its streams and answers questions about its state. Before a blocking hardware close
 * an operation marks its part in use and drops the camera mutex, so the mark, not the mutex, keeps
 * other operations off the part. Samples use neither: a delivery gate admits them, and a close
 * shuts that gate first. The order of a close is fixed: gate shut, hardware closed, streams
 * removed, gate reopened, mark cleared.
 */
#include "hwlib/streams/handler/streams_handler_fsm.h"

#include <iomanip>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/part_numbers.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/handler/stream_host.h"

using namespace Zanto;
using zanto_streams::DeliveryGate;
using zanto_streams::IsValidStreamType;
using zanto_streams::PartOf;

StreamsHandlerFSM::StreamsHandlerFSM(int cameraIndex, StreamHost& host)
    : m_cameraIndex(cameraIndex), m_host(host) {}

StreamsHandlerFSM::~StreamsHandlerFSM() {
  if (!m_gate->Close(DeliveryGate::kBoth, kCallbackWaitMs)) {
    // The callback returns into its stream, and its delivery into the gate: neither is freed.
    ZLOG_ERROR("StreamsHandlerFSM::~StreamsHandlerFSM an image callback still runs after "
               << kCallbackWaitMs << " ms; its streams are left behind");
    // Emptying each member first means that no pointer to a left-behind stream remains in the
    // handler.
    for (std::atomic<Stream*>* member : {&m_depthStream, &m_colorStream, &m_syncStream})
      zanto_streams::LeaveBehind(member->exchange(nullptr));
    // Releasing the pointer keeps the unique_ptr member from destroying the gate while a delivery
    // still has to return into it.
    zanto_streams::LeaveBehind(m_gate.release());
    return;
  }
  delete m_depthStream.exchange(nullptr);
  delete m_colorStream.exchange(nullptr);
  delete m_syncStream.exchange(nullptr);
}

// While a pair exists, even a single-part close gates both parts: closing StreamType_Depth with
// m_syncStream set gives kBoth, without it kDepth.
unsigned StreamsHandlerFSM::GatedParts(TStreamType type) const {
  if (type == StreamType_ColorAndDepth || m_syncStream.load()) return DeliveryGate::kBoth;
  return type == StreamType_Color ? DeliveryGate::kColor : DeliveryGate::kDepth;
}

void StreamsHandlerFSM::UnlockCamera() { m_host.CameraMutex().unlock(); }

// May be null, so every caller checks it. The pointer is fetched again after the mutex was
// released rather than carried across.
CompositeZANTOHal* StreamsHandlerFSM::Hal() { return m_host.Hal(); }

// --- Firmware check, opening and closing
// ----------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::IsProperFWVersion() {
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  CompositeZANTOHal* hal = Hal();
  if (!hal || hal->GetFWData(fw, hw) != zantoSuccess) {
    ZLOG_WARN("StreamsHandlerFSM::IsProperFWVersion GetFWData failed.");
    return zantoFailedToGetFWData;
  }
  // Version 2.0 and any higher major pass; 1.9 is refused.
  if (fw.major > 2 || (fw.major == 2 && fw.minor >= 0)) {
    ZLOG_INFO("Proper FW detected.");
    return zantoSuccess;
  }
  ZLOG_WARN("Bad FW revision found.");
  return zantoFWRevisionNotSupported;
}

// Opens the part, checks the firmware, obtains calibration for depth, then closes again whatever
// does not stream. A successful return therefore does not mean that the hardware part is still
// open.
TZANTO_STATUS StreamsHandlerFSM::InitCamera(TStreamType type) {
  ZLOG_INFO("StreamsHandlerFSM::InitCamera Called.");
  if (!IsValidStreamType(type)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  const int part = PartOf(type);
  // Returns with the camera mutex locked, so each early return below has to unlock it. The part is
  // not yet marked in use on those paths, so there is no mark to clear.
  m_host.WaitUntilNotInUse(part);
  CompositeZANTOHal* hal = Hal();
  if (!hal) {
    UnlockCamera();
    ZLOG_RETURNING(zantoNotInitialized);
    return zantoNotInitialized;
  }
  const TZANTO_STATUS r = hal->InitCamera(type);
  // A failure to register error events does not stop the opening: the remaining steps run and the
  // status is returned at the end.
  if (IsOpenFailure(r) && r != zantoFailedToRegisterErrorEvents) {
    UnlockCamera();
    ZLOG_RETURNING(r);
    return r;
  }
  ZLOG_DEBUG("Check FW compatibility");
  const TZANTO_STATUS fw = IsProperFWVersion();
  if (fw != zantoSuccess) {
    UnlockCamera();
    ZLOG_RETURNING(fw);
    return fw;
  }
  // Only an opening that includes depth obtains calibration. If that fails, or the generation is
  // another one, the opening still goes on; the host is just not told that calibration is
  // available.
  if (type == StreamType_Depth || type == StreamType_ColorAndDepth) {
    bool available = false;
    switch (m_host.Generation()) {
      case Generation_1_0:
        available = m_host.StartThermalLoop();
        break;
      case Generation_1_5:
        available = m_host.LoadCalibrationFromCamera();
        break;
      default:
        break;
    }
    if (available) m_host.SetCalibrationAvailable();
  }
  // Marked before the mutex is released, so no other operation can claim the part between the two
  // steps.
  m_host.MarkInUse(part);
  UnlockCamera();

  TZANTO_STATUS p = zantoSuccess;
  // When both parts are opened, only the depth release decides the status; the colour result is
  // dropped.
  if (type == StreamType_Color) {
    p = ReleaseColorPartIfIdle();
  } else if (type == StreamType_Depth) {
    p = ReleaseDepthPartIfIdle();
  } else {
    (void)ReleaseColorPartIfIdle();
    p = ReleaseDepthPartIfIdle();
  }
  m_host.MarkNotInUse(part);

  // This status takes precedence over a failed release in p, and it returns before the property
  // cache is filled.
  if (r == zantoFailedToRegisterErrorEvents) {
    ZLOG_WARN("Failed to register error events - continue with Init Camera");
    return zantoFailedToRegisterErrorEvents;
  }
  if (p != zantoSuccess) {
    ZLOG_RETURNING(p);
    return p;
  }
  (void)InitializeAllPropertiesCache();
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::ReleaseColorPartIfIdle() {
  std::recursive_mutex& mutex = m_host.CameraMutex();
  mutex.lock();
  // A part that is merely registered counts as idle: state 6 (colour registered, depth streaming)
  // closes colour, state 7 keeps it open. The test and the mark share one lock, so the state
  // cannot change between them.
  if (m_state == kColorStreaming || m_state == kColorStreamingDepthReg ||
      m_state == kBothStreaming) {
    mutex.unlock();
    return zantoSuccess;
  }
  m_host.MarkInUse(CamType_Color);
  mutex.unlock();
  // The in-use flag stays set: the caller clears it.
  CompositeZANTOHal* hal = Hal();
  return hal ? hal->CloseCamera(StreamType_Color, false) : zantoNotInitialized;
}

TZANTO_STATUS StreamsHandlerFSM::ReleaseDepthPartIfIdle() {
  std::recursive_mutex& mutex = m_host.CameraMutex();
  mutex.lock();
  // Mirror of the colour case: states 5, 6 and 9 keep depth open, while state 8, with depth only
  // registered, closes it.
  if (m_state == kDepthStreaming || m_state == kColorRegDepthStreaming ||
      m_state == kBothStreaming) {
    mutex.unlock();
    return zantoSuccess;
  }
  m_host.MarkInUse(CamType_Depth);
  mutex.unlock();
  CompositeZANTOHal* hal = Hal();
  return hal ? hal->CloseCamera(StreamType_Depth, false) : zantoNotInitialized;
}

TZANTO_STATUS StreamsHandlerFSM::CloseCamera(TStreamType type, bool startPowerTimer) {
  ZLOG_INFO("StreamsHandlerFSM::CloseCamera Called.");
  if (!IsValidStreamType(type)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // The flush of the part would wait for the very callback that asks for it.
  if (m_gate->DeliveringOnThisThread(GatedParts(type))) {
    ZLOG_WARN(
        "StreamsHandlerFSM::CloseCamera called from the image callback of a stream it "
        "closes");
    ZLOG_RETURNING(zantoNotSupported);
    return zantoNotSupported;
  }
  const int part = PartOf(type);
  m_host.WaitUntilNotInUse(part);
  m_host.MarkInUse(part);
  // Computed again under the mutex, because a pair may have been registered or removed during the
  // wait. The same value must later reopen the gate.
  const unsigned gated = GatedParts(type);
  // The mutex must be free during the gate wait: a running callback that asks for the state needs
  // it, and would otherwise hold up its own completion until the timeout.
  UnlockCamera();
  // No callback of these parts may run on while their streams go.
  if (!m_gate->Close(gated, kCallbackWaitMs)) {
    m_host.MarkNotInUse(part);
    ZLOG_WARN("StreamsHandlerFSM::CloseCamera an image callback still runs after "
              << kCallbackWaitMs << " ms; nothing was closed");
    ZLOG_RETURNING(zantoTimeOut);
    return zantoTimeOut;
  }

  // The part that stays active keeps its time stamps.
  TStreamType stamps = StreamType_ColorAndDepth;
  // If the other part is inactive, stamps stays StreamType_ColorAndDepth and both stamps go off. A
  // failure here is only logged and does not stop the close.
  if (type == StreamType_Color && IsDepthActive()) stamps = StreamType_Color;
  if (type == StreamType_Depth && IsColorActive()) stamps = StreamType_Depth;
  const TZANTO_STATUS t = CloseCameraStreamTimeStamp(stamps, m_cameraIndex);
  if (t != zantoSuccess) {
    ZLOG_WARN("CloseCameraStreamTimeStamp return value = " << std::hex << static_cast<int>(t));
  }

  CompositeZANTOHal* hal = Hal();
  // Runs before any stream is removed, since closing flushes the reader that feeds it. The streams
  // are removed even if this fails.
  const TZANTO_STATUS h = hal ? hal->CloseCamera(type, startPowerTimer) : zantoNotInitialized;

  TZANTO_STATUS u = zantoSuccess;
  {
    std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
    // Closing both parts accepts states 0 to 3 and 5 to 9. The value 4 is not a state and yields
    // zantoFailure with no stream removed.
    if (type != StreamType_ColorAndDepth) {
      u = PerformUnRegisterStream(type);
    } else if ((m_state >= kNone && m_state <= kBothRegistered) ||
               (m_state >= kDepthStreaming && m_state <= kBothStreaming)) {
      m_state = kNone;
      u = RemoveStreams(StreamType_ColorAndDepth);
    } else {
      ZLOG_DEBUG("Returning with status " << zantoFailure);
      u = zantoFailure;
    }
  }
  // Reopened only after the removal, so a sample admitted from here on finds null pointers for the
  // removed streams and returns.
  m_gate->Open(gated);
  m_host.MarkNotInUse(part);

  // The hardware status outranks the unregistration status when both fail.
  if (h != zantoSuccess) {
    ZLOG_RETURNING(h);
    return h;
  }
  if (u != zantoSuccess) {
    ZLOG_RETURNING(u);
    return u;
  }
  return zantoSuccess;
}

// --- Time stamps
// ------------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::OpenCameraStreamTimeStamp(TStreamType type, int) {
  // An invalid type is answered with success and changes nothing.
  if (!IsValidStreamType(type)) return zantoSuccess;
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  CompositeZANTOHal* hal = Hal();
  if (!hal) return zantoNotInitialized;
  // The arguments are colour, then depth: StreamType_Color gives (true, false), StreamType_Depth
  // (false, true), both (true, true).
  return hal->EnableTimeStamp(type != StreamType_Depth, type != StreamType_Color);
}

TZANTO_STATUS StreamsHandlerFSM::CloseCameraStreamTimeStamp(TStreamType type, int) {
  if (!IsValidStreamType(type)) return zantoSuccess;
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  CompositeZANTOHal* hal = Hal();
  if (!hal) return zantoNotInitialized;
  // Closing one part keeps the other part's stamps: colour closed -> (off, on), and so on.
  return hal->EnableTimeStamp(type == StreamType_Depth, type == StreamType_Color);
}

// --- Samples -------------------------------------------------------------------------------------

void StreamsHandlerFSM::OnColorSample(const VideoSample& sample) {
  // The scope lasts until the method returns, so a close waits for it and the stream read below
  // cannot be deleted during the call.
  const DeliveryGate::Scope delivery(*m_gate, DeliveryGate::kColor);
  if (!delivery.admitted()) return;  // the part is closing
  Stream* stream = m_colorStream.load();
  // The colour stream comes first; the pair is used only when there is none.
  if (!stream) stream = m_syncStream.load();
  if (!stream) return;
  // The sample's own status travels on: a failed sample is not reported as a success.
  (void)stream->OnColorImageReady(sample);
}

void StreamsHandlerFSM::OnDepthSample(const VideoSample& sample) {
  const DeliveryGate::Scope delivery(*m_gate, DeliveryGate::kDepth);
  if (!delivery.admitted()) return;  // the part is closing
  Stream* stream = m_depthStream.load();
  if (!stream) stream = m_syncStream.load();
  if (!stream) return;
  // A dropped first infrared frame keeps its order in the stream: nothing to order here, on the
  // reader thread, where the camera mutex must not be taken.
  (void)stream->OnDepthImageReady(sample);
}

// Needs the gate like a sample does, because it also uses a stream pointer without the mutex. A
// part other than colour or depth passes through the depth gate but counts nothing.
void StreamsHandlerFSM::CountDroppedFrame(TCamType part) {
  const DeliveryGate::Scope delivery(
      *m_gate, part == CamType_Color ? DeliveryGate::kColor : DeliveryGate::kDepth);
  if (!delivery.admitted()) return;
  if (part == CamType_Color) {
    Stream* stream = m_colorStream.load();
    if (!stream) stream = m_syncStream.load();
    if (stream) stream->CountDroppedColorFrame();
  } else if (part == CamType_Depth) {
    Stream* stream = m_depthStream.load();
    if (!stream) stream = m_syncStream.load();
    if (stream) stream->CountDroppedDepthFrame();
  }
}

// --- Queries
// ---------------------------------------------------------------------------------------

int StreamsHandlerFSM::GetState() {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  return m_state;
}

// Active means registered or streaming, so state 8 is depth-active although IsDepthStreaming
// denies it.
bool StreamsHandlerFSM::IsDepthActive() {
  switch (GetState()) {
    case kDepthRegistered:
    case kBothRegistered:
    case kDepthStreaming:
    case kColorRegDepthStreaming:
    case kColorStreamingDepthReg:
    case kBothStreaming:
      return true;
    default:
      return false;
  }
}

bool StreamsHandlerFSM::IsColorActive() {
  switch (GetState()) {
    case kColorRegistered:
    case kBothRegistered:
    case kColorRegDepthStreaming:
    case kColorStreaming:
    case kColorStreamingDepthReg:
    case kBothStreaming:
      return true;
    default:
      return false;
  }
}

bool StreamsHandlerFSM::IsDepthStreaming() {
  // Read once, so that all three comparisons see the same state.
  const int s = GetState();
  return s == kDepthStreaming || s == kColorRegDepthStreaming || s == kBothStreaming;
}

bool StreamsHandlerFSM::IsColorStreaming() {
  const int s = GetState();
  return s == kColorStreaming || s == kColorStreamingDepthReg || s == kBothStreaming;
}

// A not-connected status is tolerated only if the host also reports that same part as absent; for
// a part the host sees as connected it remains a failure.
bool StreamsHandlerFSM::IsToleratedPartFailure(TZANTO_STATUS status) {
  return (status == zantoDepthDeviceNotConnected && !m_host.PartConnected(CamType_Depth)) ||
         (status == zantoColorDeviceNotConnected && !m_host.PartConnected(CamType_Color));
}

TZANTO_STATUS StreamsHandlerFSM::GetDepthStreamProfile(TZANTOStreamProfile& profile) {
  Stream* stream = m_depthStream.load();
  if (!stream) stream = m_syncStream.load();
  if (!stream) return zantoFailure;
  profile = stream->profile();
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::GetColorStreamProfile(TZANTOStreamProfile& profile) {
  Stream* stream = m_colorStream.load();
  if (!stream) stream = m_syncStream.load();
  if (!stream) return zantoFailure;
  profile = stream->profile();
  return zantoSuccess;
}
