// Frames of the older state machine: a frame order starts what does not stream yet, delivered
// frames come back to the stream that holds them, and samples go to their part's stream.
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::kUnit;
using legacy_handler::PartOf;

TZANTO_STATUS StreamsHandlerFSM::GetFrame(int handle) {
  std::unique_lock<std::recursive_mutex> lock(m_host.CameraMutex());
  Stream* stream = FindStream(handle);
  const TStreamType type = stream ? stream->profile().streamType : static_cast<TStreamType>(-1);
  if (m_host.IsInUse(PartOf(type))) return zantoClosingInProgressRequestIgnored;
  auto fail = [&](TZANTO_STATUS status) {
    lock.unlock();
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  };
  if (!stream) return fail(zantoItemUnAvailable);

  stream->AddFrameRequest();
  if (m_state == kIdle || (m_state == kDepthStreaming && type != StreamType_Depth) ||
      (m_state == kColorStreaming && type != StreamType_Color)) {
    return fail(zantoDeviceNotConfigured);
  }

  ZANTOHal* hal = Hal();
  if (!hal) return fail(zantoNotInitialized);
  // A part already open (5010) or any other answer but a missing device starts normally.
  auto open = [&](TStreamType part) {
    const TZANTO_STATUS r = hal->InitCamera(part);
    return r == zantoColorDeviceNotConnected || r == zantoDepthDeviceNotConnected ? r
                                                                                  : zantoSuccess;
  };
  auto stamps = [&](bool color, bool depth) {
    const TZANTO_STATUS t = hal->EnableTimeStamp(color, depth);
    if (t != zantoSuccess) {
      ZantoLog(LogLevel_Debug,
               FormatBounded("OpenCameraStreamTimeStamp return value = %x", static_cast<int>(t)));
    }
  };

  TZANTO_STATUS s = zantoSuccess;
  if (type == StreamType_Depth &&
      (m_state == kDepthSet || m_state == kBothSet || m_state == kColorStreamingDepthSet)) {
    if ((s = open(StreamType_Depth)) != zantoSuccess) return fail(s);
    if ((s = hal->ActivateCurrentHwDepthConfiguration()) != zantoSuccess) return fail(s);
    stamps(legacy_handler::ColorRegistered(m_state), true);
    m_host.SignalDepthStarted();
    if ((s = hal->StartDepthStream()) != zantoSuccess) return fail(s);
    m_state = m_state == kDepthSet  ? kDepthStreaming
              : m_state == kBothSet ? kDepthStreamingColorSet
                                    : kBothStreaming;
  } else if (type == StreamType_Color &&
             (m_state == kColorSet || m_state == kBothSet || m_state == kDepthStreamingColorSet)) {
    if ((s = open(StreamType_Color)) != zantoSuccess) return fail(s);
    if ((s = hal->ActivateCurrentHwColorConfiguration()) != zantoSuccess) return fail(s);
    stamps(true, legacy_handler::DepthRegistered(m_state));
    if ((s = hal->StartColorStream()) != zantoSuccess) return fail(s);
    m_state = m_state == kColorSet  ? kColorStreaming
              : m_state == kBothSet ? kColorStreamingDepthSet
                                    : kBothStreaming;
  } else if (type == StreamType_ColorAndDepth && m_state == kBothSet) {
    if ((s = open(StreamType_ColorAndDepth)) != zantoSuccess) return fail(s);
    if ((s = hal->ActivateCurrentHwDepthConfiguration()) != zantoSuccess) return fail(s);
    if ((s = hal->ActivateCurrentHwColorConfiguration()) != zantoSuccess) return fail(s);
    stamps(true, true);
    m_host.SignalDepthStarted();
    if ((s = hal->StartDepthStream()) != zantoSuccess) return fail(s);
    if ((s = hal->StartColorStream()) != zantoSuccess) return fail(s);
    m_state = kBothStreaming;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!wrapper) return zantoSuccess;
  // The stream that holds the wrapper takes it back; one whose stream is gone is freed memory and
  // is not read.
  for (std::atomic<Stream*>* member : {&m_colorStream, &m_depthStream, &m_syncStream}) {
    Stream* stream = member->load();
    if (!stream || !stream->OwnsWrapper(wrapper)) continue;
    const TZANTO_STATUS status = stream->ReleaseFrame(wrapper);
    if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  return zantoSuccess;
}

void StreamsHandlerFSM::OnDepthSample(const VideoSample& sample) {
  const zanto_streams::DeliveryGate::Scope delivery(*m_gate, zanto_streams::DeliveryGate::kDepth);
  if (!delivery.admitted()) return;  // the part is closing
  Stream* stream = DepthOrSyncStream();
  // A dropped first infrared frame keeps its order in the stream: nothing to order here, on the
  // reader thread, where the camera mutex must not be taken.
  if (stream) (void)stream->OnDepthImage(sample);
}

void StreamsHandlerFSM::OnColorSample(const VideoSample& sample) {
  const zanto_streams::DeliveryGate::Scope delivery(*m_gate, zanto_streams::DeliveryGate::kColor);
  if (!delivery.admitted()) return;  // the part is closing
  Stream* stream = m_colorStream.load();
  if (!stream) stream = m_syncStream.load();
  if (stream) (void)stream->OnColorImage(sample);
}
