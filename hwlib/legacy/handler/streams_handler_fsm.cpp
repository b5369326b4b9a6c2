// The part half of the state machine: opening a part to check the firmware, closing a part with
// its time stamps and streams, the part-stopped reports and the state queries.
#include "hwlib/legacy/handler/streams_handler_fsm.h"

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/handler_tables.h"

using legacy_handler::IsErrorStatus;
using legacy_handler::kUnit;
using legacy_handler::PartOf;
using zanto_streams::DeliveryGate;

// The face-mode controller receives the HAL pointer the host has at construction, whereas the
// other methods ask the host anew through Hal().
StreamsHandlerFSM::StreamsHandlerFSM(int cameraIndex, HandlerHost& host, StreamMaker& maker)
    : m_cameraIndex(cameraIndex),
      m_faceMode(std::make_unique<FaceModeController>(host.Hal())),
      m_host(host),
      m_maker(maker) {}

// Shuts the gate for both parts and waits at most kCallbackWaitMs for running callbacks. Once that
// succeeds no delivery is inside a stream, so all three can be deleted.
StreamsHandlerFSM::~StreamsHandlerFSM() {
  if (!m_gate->Close(DeliveryGate::kBoth, kCallbackWaitMs)) {
    // The callback returns into its stream, and its delivery into the gate: neither is freed.
    ZantoLog(LogLevel_Debug,
             FormatBounded("StreamsHandlerFSM::~StreamsHandlerFSM an image callback still runs "
                           "after %d ms; its streams are left behind",
                           static_cast<int>(kCallbackWaitMs)));
    for (std::atomic<Stream*>* member : {&m_depthStream, &m_colorStream, &m_syncStream})
      zanto_streams::LeaveBehind(member->exchange(nullptr));
    zanto_streams::LeaveBehind(m_gate.release());
    return;
  }
  delete m_depthStream.exchange(nullptr);
  delete m_colorStream.exchange(nullptr);
  delete m_syncStream.exchange(nullptr);
}

void StreamsHandlerFSM::UnlockCamera() { m_host.CameraMutex().unlock(); }

ZANTOHal* StreamsHandlerFSM::Hal() { return m_host.Hal(); }

// Must be entered with the camera mutex held and returns with it released. The part is marked busy
// before the unlock, so that others wait for it, or have their frame order refused by GetFrame,
// while the HAL closes it. The mark is cleared even when there is no HAL.
TZANTO_STATUS StreamsHandlerFSM::ClosePartOnHal(TStreamType type) {
  const int part = PartOf(type);
  m_host.MarkInUse(part);
  UnlockCamera();
  ZANTOHal* hal = Hal();
  const TZANTO_STATUS status = hal ? hal->CloseCamera(type, false) : zantoNotInitialized;
  m_host.MarkNotInUse(part);
  return status;
}

// Closes the parts that do not stream and releases the caller's mutex, like ClosePartOnHal. While
// only depth streams, for example, colour alone is closed and depthClose reports success.
void StreamsHandlerFSM::CloseIdleParts(TZANTO_STATUS& colorClose, TZANTO_STATUS& depthClose) {
  // Both answers are taken before the unlock, as the state may change afterwards, and the marks
  // set must match the marks cleared.
  const bool closeColor = !legacy_handler::ColorStreams(m_state);
  const bool closeDepth = !legacy_handler::DepthStreams(m_state);
  if (closeColor) m_host.MarkInUse(0);
  if (closeDepth) m_host.MarkInUse(1);
  UnlockCamera();
  ZANTOHal* hal = Hal();
  colorClose = zantoSuccess;
  depthClose = zantoSuccess;
  if (closeDepth) {
    depthClose = hal ? hal->CloseCamera(StreamType_Depth, false) : zantoNotInitialized;
    m_host.MarkNotInUse(1);
  }
  if (closeColor) {
    colorClose = hal ? hal->CloseCamera(StreamType_Color, false) : zantoNotInitialized;
    m_host.MarkNotInUse(0);
  }
}

// The HAL's answer alone is not enough: a part it calls missing while the host still counts it as
// connected remains a failure.
bool StreamsHandlerFSM::IsToleratedOpenFailure(TZANTO_STATUS status) {
  return (status == zantoDepthDeviceNotConnected && !m_host.PartConnected(1)) ||
         (status == zantoColorDeviceNotConnected && !m_host.PartConnected(0));
}

// Leaves the camera mutex held on either outcome, so the caller unlocks after a failure. Statuses
// that IsErrorStatus lets through are turned into zantoSuccess.
TZANTO_STATUS StreamsHandlerFSM::OpenBothParts(bool tolerate) {
  ZANTOHal* hal = Hal();
  const TZANTO_STATUS opened =
      hal ? hal->InitCamera(StreamType_ColorAndDepth) : zantoNotInitialized;
  if (IsErrorStatus(opened) && !(tolerate && IsToleratedOpenFailure(opened))) return opened;
  return zantoSuccess;
}

// --- Opening and closing -------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::IsProperFWVersion() {
  FWRevisionInfo firmware{};
  HWRevisionInfo hardware{};
  ZANTOHal* hal = Hal();
  if (!hal || hal->GetFWData(firmware, hardware) != zantoSuccess) {
    ZantoLog(LogLevel_Debug, "StreamsHandlerFSM::IsProperFWVersion GetFWData failed.\n");
    return zantoFailedToGetFWData;
  }
  // The lowest accepted revision is 2.0: 2.0 and 3.1 pass, 1.9 is refused.
  if (firmware.major > 2 || (firmware.major == 2 && firmware.minor >= 0)) {
    ZantoLog(LogLevel_Debug, "Proper FW detected.\n");
    return zantoSuccess;
  }
  ZantoLog(LogLevel_Debug, "Bad FW revision found. closing. \n");
  return zantoFWRevisionNotSupported;
}

// Opens the part just long enough to check the firmware, then closes it again. The mutex taken by
// WaitUntilNotInUse is released by UnlockCamera or by ClosePartOnHal, depending on the exit.
TZANTO_STATUS StreamsHandlerFSM::InitCamera(TStreamType type) {
  ZantoLog(LogLevel_Debug, "StreamsHandlerFSM::InitCamera Called.");
  m_host.WaitUntilNotInUse(PartOf(type));
  ZANTOHal* hal = Hal();
  const TZANTO_STATUS opened = hal ? hal->InitCamera(type) : zantoNotInitialized;
  if (IsErrorStatus(opened)) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return opened;
  }
  ZantoLog(LogLevel_Debug, "Check FW compatibility");
  const TZANTO_STATUS firmware = IsProperFWVersion();
  if (firmware != zantoSuccess) {
    // The part was opened only for the check: it is not left open behind the failure.
    (void)ClosePartOnHal(type);
    ZANTO_FAILURE_LINE(kUnit);
    return firmware;
  }
  // Only types that include depth start the thermal loop, and only after the firmware has passed.
  if (type == StreamType_Depth || type == StreamType_ColorAndDepth) m_host.StartThermalLoop();
  // Streams open the part again when they start.
  const TZANTO_STATUS closed = ClosePartOnHal(type);
  if (closed != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return closed;
  }
  (void)InitializeAllPropertiesCache();
  // The result of filling the property cache is dropped, so it cannot fail an opening that has
  // succeeded.
  return zantoSuccess;
}

// Names the deliveries that must stop before a part closes. While a paired stream exists, closing
// colour alone gates depth as well, because both kinds of sample go into that one stream. An
// unknown type gates nothing.
unsigned StreamsHandlerFSM::GatedParts(TStreamType type) const {
  if (type == StreamType_ColorAndDepth) return DeliveryGate::kBoth;
  if (type != StreamType_Color && type != StreamType_Depth) return 0;
  if (m_syncStream.load()) return DeliveryGate::kBoth;
  return type == StreamType_Color ? DeliveryGate::kColor : DeliveryGate::kDepth;
}

// Closes a part and removes its registration. The part is marked busy, the gate stops its
// callbacks, the HAL closes it, and the streams are deleted under the mutex before gate and mark
// are lifted. It must not be entered with the camera mutex held.
TZANTO_STATUS StreamsHandlerFSM::CloseCamera(TStreamType type, bool immediate) {
  ZantoLog(LogLevel_Debug, "StreamsHandlerFSM::CloseCamera Called.");
  // The flush of the part would wait for the very callback that asks for it.
  if (m_gate->DeliveringOnThisThread(GatedParts(type))) {
    ZantoLog(LogLevel_Debug,
             "StreamsHandlerFSM::CloseCamera called from the image callback of a stream it closes");
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  const int part = PartOf(type);
  m_host.WaitUntilNotInUse(part);
  m_host.MarkInUse(part);
  // Worked out again now that the mutex is held, since a paired stream may have come or gone
  // during the wait. The same value is used to reopen the gate.
  const unsigned gated = GatedParts(type);
  // The mutex goes before the wait below: a callback that calls ReleaseFrame needs it and could
  // not finish otherwise.
  UnlockCamera();
  // No callback of these parts may run on while their streams go.
  if (!m_gate->Close(gated, kCallbackWaitMs)) {
    // Only the busy mark is taken back; the state and the streams remain registered, so the close
    // can be asked for again.
    m_host.MarkNotInUse(part);
    ZantoLog(LogLevel_Debug,
             FormatBounded("StreamsHandlerFSM::CloseCamera an image callback still runs after "
                           "%d ms; nothing was closed",
                           static_cast<int>(kCallbackWaitMs)));
    ZANTO_FAILURE_LINE(kUnit);
    return zantoTimeOut;
  }

  if (type == StreamType_Depth) {
    Stream* depth = m_depthStream.load();
    // Face mode is left while the part is still open on the HAL and the stream still exists to
    // tell its format.
    if (depth && depth->profile().depthFormat == DepthFormat_RelativeIR && m_faceMode->IsActive()) {
      ZantoLog(LogLevel_Debug, "Exit face mode");
      m_faceMode->ExitFaceMode();
    }
  }

  // The part that stays registered keeps its time stamps.
  bool colorStamps = false;
  // Closing the pair leaves both flags false. Closing colour while depth is registered asks for
  // depth stamps only.
  bool depthStamps = false;
  if (type == StreamType_Color) depthStamps = IsDepthRegistered();
  if (type == StreamType_Depth) colorStamps = IsColorRegistered();
  ZANTOHal* hal = Hal();
  const TZANTO_STATUS stamps =
      hal ? hal->EnableTimeStamp(colorStamps, depthStamps) : zantoNotInitialized;
  // A time-stamp failure is logged and the close goes on.
  if (stamps != zantoSuccess) {
    ZantoLog(LogLevel_Debug, FormatBounded("CloseCameraStreamTimeStamp return value = %x",
                                           static_cast<int>(stamps)));
  }

  // The status is held back, not returned here: the streams are removed and the gate reopened even
  // if the HAL fails to close.
  const TZANTO_STATUS closed = hal ? hal->CloseCamera(type, immediate) : zantoNotInitialized;
  TZANTO_STATUS removed;
  {
    std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
    removed = PerformUnRegisterStream(type);
  }
  // Opened only after the stream pointers are cleared, so a late sample finds no stream. The busy
  // mark goes last, letting waiting threads in once the state is settled.
  m_gate->Open(gated);
  m_host.MarkNotInUse(part);

  if (closed != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return closed;
  }
  if (removed != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return removed;
  }
  return zantoSuccess;
}

// Takes one part out of the state; the caller holds the camera mutex. Comparisons use the copy s,
// so a state assigned on one line cannot match a later one. From kBothStreaming, removing colour
// gives kDepthStreaming and removing depth gives kColorStreaming.
TZANTO_STATUS StreamsHandlerFSM::PerformUnRegisterStream(TStreamType type) {
  const unsigned s = m_state;
  switch (type) {
    case StreamType_Color:
      if (s == kColorSet || s == kColorStreaming) m_state = kIdle;
      if (s == kBothSet || s == kColorStreamingDepthSet) m_state = kDepthSet;
      if (s == kDepthStreamingColorSet || s == kBothStreaming) m_state = kDepthStreaming;
      return RemoveStreams(type);
    case StreamType_Depth:
      if (s == kDepthSet || s == kDepthStreaming) m_state = kIdle;
      if (s == kBothSet || s == kDepthStreamingColorSet) m_state = kColorSet;
      if (s == kColorStreamingDepthSet || s == kBothStreaming) m_state = kColorStreaming;
      return RemoveStreams(type);
    case StreamType_ColorAndDepth:
      // Whatever the state was, nothing stays registered once both parts go.
      m_state = kIdle;
      return RemoveStreams(type);
    default:
      return zantoItemUnAvailable;
  }
}

TZANTO_STATUS StreamsHandlerFSM::RemoveStreams(TStreamType type) {
  // exchange clears the member before the delete, so a thread that loads it meanwhile gets null
  // and not a freed stream. Deleting null does nothing, so a missing stream needs no check.
  if (type == StreamType_Color || type == StreamType_ColorAndDepth)
    delete m_colorStream.exchange(nullptr);
  if (type == StreamType_Depth || type == StreamType_ColorAndDepth)
    delete m_depthStream.exchange(nullptr);
  if (type == StreamType_ColorAndDepth) delete m_syncStream.exchange(nullptr);
  return zantoSuccess;
}

// Records that depth has stopped while its registration stays: the stream object is kept and the
// state falls back to a set one, from which GetFrame can start it again.
void StreamsHandlerFSM::OnDepthStreamClosed() {
  if (ZANTOHal* hal = Hal()) (void)hal->CloseCamera(StreamType_Depth, false);
  {
    std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
    if (m_state == kDepthStreaming) m_state = kDepthSet;
    if (m_state == kDepthStreamingColorSet) m_state = kBothSet;
    if (m_state == kBothStreaming) m_state = kColorStreamingDepthSet;
  }
  // Cleared after the state change, so a thread that waited for depth sees the new state.
  m_host.MarkNotInUse(1);
}

// The colour counterpart: from kBothStreaming the state becomes kDepthStreamingColorSet, so depth
// runs on and colour waits for its next frame order.
void StreamsHandlerFSM::OnColorStreamClosed() {
  if (ZANTOHal* hal = Hal()) (void)hal->CloseCamera(StreamType_Color, false);
  {
    std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
    if (m_state == kColorStreaming) m_state = kColorSet;
    if (m_state == kColorStreamingDepthSet) m_state = kBothSet;
    if (m_state == kBothStreaming) m_state = kDepthStreamingColorSet;
  }
  m_host.MarkNotInUse(0);
}

// --- Queries ----------------------------------------------------------------------------------

unsigned StreamsHandlerFSM::GetState() {
  // The recursive mutex lets a thread that already holds it ask for the state.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  return m_state;
}

bool StreamsHandlerFSM::IsDepthRegistered() { return legacy_handler::DepthRegistered(GetState()); }
bool StreamsHandlerFSM::IsColorRegistered() { return legacy_handler::ColorRegistered(GetState()); }
bool StreamsHandlerFSM::IsDepthStreaming() { return legacy_handler::DepthStreams(GetState()); }
bool StreamsHandlerFSM::IsColorStreaming() { return legacy_handler::ColorStreams(GetState()); }

// AddStream never lets a depth stream and a pair exist together, so at most one of the two
// pointers is set.
Stream* StreamsHandlerFSM::DepthOrSyncStream() {
  Stream* stream = m_depthStream.load();
  return stream ? stream : m_syncStream.load();
}

TZANTO_STATUS StreamsHandlerFSM::GetDepthStreamProfile(TZANTOStreamProfile& profile) {
  // The profile is copied under the mutex because CloseCamera deletes streams under the same lock.
  // Without a stream the caller's profile is left unchanged.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  Stream* stream = DepthOrSyncStream();
  if (!stream) return zantoFailure;
  profile = stream->profile();
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::GetColorStreamProfile(TZANTOStreamProfile& profile) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  Stream* stream = m_colorStream.load();
  // A pair carries the colour profile too, so it answers when there is no separate colour stream.
  if (!stream) stream = m_syncStream.load();
  if (!stream) return zantoFailure;
  profile = stream->profile();
  return zantoSuccess;
}

// Device 0 is colour and 1 is depth. Another number, or a part without a stream, leaves Res_None.
int StreamsHandlerFSM::GetStreamWidth(int device) {
  Stream* stream = nullptr;
  TSurfaceResolution resolution = Res_None;
  if (device == 0) {
    stream = m_colorStream.load();
    if (!stream) stream = m_syncStream.load();
    if (stream) resolution = stream->profile().colorResolution;
  } else if (device == 1) {
    stream = DepthOrSyncStream();
    if (stream) resolution = stream->profile().depthResolution;
  }
  int width = 0, height = 0;
  // The width is 0 when the resolution has no known dimensions.
  if (!ResolutionDimensions(resolution, width, height)) return 0;
  return width;
}
