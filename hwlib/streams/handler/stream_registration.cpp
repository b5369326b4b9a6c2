// The stream half of StreamsHandlerFSM: registration, frame orders, releases, unregistration.
#include <memory>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/output_types.h"
#include "hwlib/streams/handler/part_numbers.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;
using zanto_streams::ColorOutputType;
using zanto_streams::DepthOutputType;
using zanto_streams::IsValidStreamType;
using zanto_streams::PartOf;

namespace {

constexpr int kHighRate = 60;  // the faster part of a generation-1.0 pair in high-performance sync

// The state a successful registration of the type moves to, or -1 for a refusal.
int RegisteredState(int state, TStreamType type) {
  using S = StreamsHandlerFSM;
  // A pair is accepted from kNone only. Once one part is registered or streaming, just the other
  // part can join it, and with both parts taken every type is refused. The last arm under kNone
  // stands for the pair, which relies on the caller having checked the type.
  switch (state) {
    case S::kNone:
      return type == StreamType_Color   ? S::kColorRegistered
             : type == StreamType_Depth ? S::kDepthRegistered
                                        : S::kBothRegistered;
    case S::kDepthRegistered:
      return type == StreamType_Color ? S::kBothRegistered : -1;
    case S::kColorRegistered:
      return type == StreamType_Depth ? S::kBothRegistered : -1;
    case S::kDepthStreaming:
      return type == StreamType_Color ? S::kColorRegDepthStreaming : -1;
    case S::kColorStreaming:
      return type == StreamType_Depth ? S::kColorStreamingDepthReg : -1;
    default:
      return -1;
  }
}

// Which part a refused registration releases again (never a streaming one); -1 for none.
int RefusalRelease(int state, TStreamType type) {
  using S = StreamsHandlerFSM;
  // The refused call has already opened its parts with InitCamera, so they have to be closed
  // again. A pair refused in kDepthStreaming closes colour only, because depth is delivering; a
  // second depth stream refused there gives -1, as its only part is the streaming one.
  switch (state) {
    case S::kDepthRegistered:
      return type == StreamType_Depth ? StreamType_Depth : StreamType_ColorAndDepth;
    case S::kColorRegistered:
      return type == StreamType_Color ? StreamType_Color : StreamType_ColorAndDepth;
    case S::kBothRegistered:
      return type;
    case S::kDepthStreaming:
      return type == StreamType_ColorAndDepth ? StreamType_Color : -1;
    case S::kColorRegDepthStreaming:
      return StreamType_Color;
    case S::kColorStreaming:
      return type == StreamType_ColorAndDepth ? StreamType_Depth : -1;
    case S::kColorStreamingDepthReg:
      return StreamType_Depth;
    default:
      return -1;
  }
}

// The states in which some registration can still succeed. The number is drawn before the type is
// judged, so a second depth stream refused in kDepthRegistered uses up a handle too, while in
// kBothRegistered the caller's handle stays as it was.
bool HandsOutHandle(int state) {
  using S = StreamsHandlerFSM;
  return state == S::kNone || state == S::kDepthRegistered || state == S::kColorRegistered ||
         state == S::kDepthStreaming || state == S::kColorStreaming;
}

// The same set of numbers as the rows in PerformUnRegisterStream; 4 is no state. Keep the two in
// step when a state is added.
bool IsValidState(int state) { return (state >= 0 && state <= 3) || (state >= 5 && state <= 9); }

}  // namespace

// --- Profile checks ------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::IsDepthProfileAvailableToUser(TDepthFormat format) {
  // Judges the format alone: m_restrictedAbilitiesOpen, which lifts the limit in
  // CheckInternalUsageInRegisterStream, is not consulted here.
  if (!zanto_streams::IsInternalDepthFormat(format)) return zantoSuccess;
  ZLOG_DEBUG("CheckInternalUsageInRegisterStream with "
             << format << "returned zantoSupporedInInternalBuildOnly");
  return zantoSupporedInInternalBuildOnly;
}

TZANTO_STATUS StreamsHandlerFSM::IsColorProfileAvailableToUser(TColorFormat format) {
  if (!stream_tables::IsInternalColorFormat(format)) return zantoSuccess;
  ZLOG_DEBUG("CheckInternalUsageInRegisterStream with "
             << format << "returned zantoSupporedInInternalBuildOnly");
  return zantoSupporedInInternalBuildOnly;
}

TZANTO_STATUS StreamsHandlerFSM::CheckInternalUsageInRegisterStream(const TZANTOStreamProfile& p) {
  if (m_restrictedAbilitiesOpen) return zantoSuccess;
  // Both formats are checked whatever the stream type is, so a colour registration whose profile
  // carries an internal depth format is refused as well.
  if (zanto_streams::IsInternalDepthFormat(p.depthFormat)) {
    ZLOG_DEBUG("CheckInternalUsageInRegisterStream with "
               << p.depthFormat << "returned zantoSupporedInInternalBuildOnly");
    return zantoSupporedInInternalBuildOnly;
  }
  if (stream_tables::IsInternalColorFormat(p.colorFormat)) {
    ZLOG_DEBUG("CheckInternalUsageInRegisterStream with "
               << p.colorFormat << "returned zantoSupporedInInternalBuildOnly");
    return zantoSupporedInInternalBuildOnly;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::CheckProfileForGeneration(const TZANTOStreamProfile& p) {
  // Generations before 1.5 pass without a check. From there on only the parts the stream takes are
  // judged: a depth-only profile may hold Res_640x240 in its unused colour resolution.
  if (m_host.Generation() < Generation_1_5) return zantoSuccess;
  const bool color = p.streamType == StreamType_Color || p.streamType == StreamType_ColorAndDepth;
  const bool depth = p.streamType == StreamType_Depth || p.streamType == StreamType_ColorAndDepth;
  if ((color && p.colorResolution == Res_640x240) || (depth && p.depthFormat == DepthFormat_R))
    return zantoNotSupported;
  return zantoSuccess;
}

// --- Registration
// ----------------------------------------------------------------------------------

void StreamsHandlerFSM::ReleasePart(TStreamType type) {
  // Entered with the camera mutex held, left without it. The part is marked before the unlock so
  // that no other operation can claim it while it closes. The closing status is dropped because
  // the callers already have a failure of their own to report.
  const int part = PartOf(type);
  m_host.MarkInUse(part);
  UnlockCamera();
  if (CompositeZANTOHal* hal = Hal()) (void)hal->CloseCamera(type, false);
  m_host.MarkNotInUse(part);
}

void StreamsHandlerFSM::ClosePartAfterFailure(TStreamType type) { ReleasePart(type); }

// The profile comes by value, so doubling the rate for relative infrared changes this copy and the
// stream made from it, not the importer's record. The steps are: check the profile, open the part,
// move the state, make the stream, then close the part until the first frame order.
TZANTO_STATUS StreamsHandlerFSM::RegisterStream(ImageCallback imageCallback,
                                                MemoryInitCallback memoryInitCallback,
                                                GetBufferCallback getBufferCallback,
                                                FreeBufferCallback freeBufferCallback,
                                                TZANTOStreamProfile profile, int& handle) {
  ZLOG_INFO(
      "StreamsHandlerFSM::RegisterStream Called. waiting for any closing procedure to finish");
  const TStreamType type = profile.streamType;
  if (!IsValidStreamType(type)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // Returns with the camera mutex held. Each exit below has to release it exactly once, through
  // `fail`, ReleasePart, ClosePartAfterFailure or UnlockCamera.
  m_host.WaitUntilNotInUse(PartOf(type));
  auto fail = [&](TZANTO_STATUS status) {
    UnlockCamera();
    ZLOG_RETURNING(status);
    return status;
  };

  const TZANTOGeneration generation = m_host.Generation();
  // Relative infrared delivers one frame per two camera frames: the camera runs at twice the rate.
  if (profile.depthFormat == DepthFormat_RelativeIR) profile.fps *= 2;

  TZANTO_STATUS status = CheckInternalUsageInRegisterStream(profile);
  if (status == zantoSuccess) status = CheckProfileForGeneration(profile);
  if (status != zantoSuccess) return fail(status);

  const TCameraOutputType depthType = DepthOutputType(profile);
  const TCameraOutputType colorType = ColorOutputType(profile);

  CompositeZANTOHal* hal = Hal();
  if (!hal) return fail(zantoNotInitialized);
  const TZANTO_STATUS opened = hal->InitCamera(type);
  if (IsOpenFailure(opened)) return fail(opened);

  // Kept so that a failed pool allocation can put the state back after it has moved on.
  const int before = m_state;
  if (IsValidState(m_state)) {
    const int next = RegisteredState(m_state, type);
    if (HandsOutHandle(m_state)) handle = m_nextStreamHandle++;
    if (next < 0) {
      const int release = RefusalRelease(m_state, type);
      if (release >= 0) {
        // ReleasePart also unlocks the camera, so the other branch must do that itself.
        ReleasePart(static_cast<TStreamType>(release));
      } else {
        UnlockCamera();
      }
      ZLOG_RETURNING(zantoSecondStreamOfSameTypeNotAllowed);
      return zantoSecondStreamOfSameTypeNotAllowed;
    }

    // Single streams use fps. A generation-1.5 pair takes its own rate per part, 0 meaning fps:
    // fps 30, depthFps 60, colorFps 0 gives depth 60 and colour 30. For other generations a
    // syncPerformance of 0 raises one part to 60, depth beside the two large colour sizes and
    // colour beside the rest; any other value leaves both at fps.
    int colorRate = profile.fps;
    int depthRate = profile.fps;
    if (type == StreamType_ColorAndDepth) {
      if (generation == Generation_1_5) {
        depthRate = profile.depthFps != 0 ? profile.depthFps : profile.fps;
        colorRate = profile.colorFps != 0 ? profile.colorFps : profile.fps;
      } else if (profile.colorResolution == Res_1280x720 ||
                 profile.colorResolution == Res_1920x1080) {
        depthRate = profile.syncPerformance != 0 ? profile.fps : kHighRate;
      } else {
        colorRate = profile.syncPerformance != 0 ? profile.fps : kHighRate;
      }
    }
    // The hardware is set up before m_state moves, so a refused profile leaves the old state.
    // Depth is not tried once colour has failed, and the caller gets zantoCanNotSetCurrentProfile
    // in place of the hardware's own status.
    TZANTO_STATUS configured = zantoSuccess;
    if (type != StreamType_Depth)
      configured = hal->SetColorStream(colorType, profile.colorResolution, colorRate);
    if (configured == zantoSuccess && type != StreamType_Color)
      configured = hal->SetDepthStream(depthType, profile.depthResolution, depthRate);
    if (configured != zantoSuccess) {
      ClosePartAfterFailure(type);
      ZLOG_RETURNING(zantoCanNotSetCurrentProfile);
      return zantoCanNotSetCurrentProfile;
    }
    m_state = next;
  }

  // 0 means that no dynamic rate is set; a rate left from earlier use must not reach the new
  // stream's processor.
  if (profile.depthFormat == DepthFormat_RelativeIR) m_dynamicFps.store(0);

  status = AddStream(imageCallback, profile, handle, getBufferCallback, freeBufferCallback,
                     memoryInitCallback, generation);
  // These statuses come from the stream's allocationStatus. The stream itself has already been
  // destroyed inside AddStream, which leaves the state and the opened part to undo here.
  if (status == zantoOutOfMemory || status == zantoMemoryAllocationCBFailed) {
    // The pool could not be completed and is gone again: the registration leaves nothing behind.
    m_state = before;
    ClosePartAfterFailure(type);
    ZLOG_RETURNING(status);
    return status;
  }
  if (status != zantoSuccess) return fail(status);

  // The part was open only to be configured. It is closed again, outside the mutex but marked in
  // use, and GetFrame reopens it when the first frame is ordered.
  const int part = PartOf(type);
  m_host.MarkInUse(part);
  UnlockCamera();
  const TZANTO_STATUS idle = hal->CloseCamera(type, false);
  m_host.MarkNotInUse(part);
  if (idle != zantoSuccess) {
    ZLOG_RETURNING(idle);
    return idle;
  }

  if (generation == Generation_1_5 && type == StreamType_ColorAndDepth) {
    // Runs after the mutex was released, so the pointer is loaded afresh and may be null.
    if (Stream* pair = m_syncStream.load()) pair->OnRegistered();
    // The pair stays registered whatever this answers; a status other than success is just passed
    // on to the caller.
    const TZANTO_STATUS exposure = hal->DisableExposurePriorityForSyncMode();
    if (exposure != zantoSuccess) {
      ZLOG_WARN(
          "Exposure Prioiryt was changed to apply Sync Mode... CheckIfSyncModeAllowed return "
          "with Status: "
          << exposure);
      return exposure;
    }
  }
  return zantoSuccess;
}

// Expects the camera mutex to be held. The new stream is owned by a local pointer until the very
// end, so each early return destroys it together with its pool.
TZANTO_STATUS StreamsHandlerFSM::AddStream(ImageCallback imageCallback, TZANTOStreamProfile profile,
                                           int handle, GetBufferCallback getBufferCallback,
                                           FreeBufferCallback freeBufferCallback,
                                           MemoryInitCallback memoryInitCallback,
                                           TZANTOGeneration generation) {
  // Set before the stream is made. Only generation 1.0 asks the device; a missing hardware layer
  // or a failed read leaves the flag false.
  m_irLem = false;
  if (generation == Generation_1_0) {
    CompositeZANTOHal* hal = Hal();
    bool on = false;
    if (hal && hal->GetIRLEM(on) == zantoSuccess) m_irLem = on;
  }

  StreamSetup setup;
  setup.imageCallback = imageCallback;
  setup.profile = profile;
  setup.handle = handle;
  setup.cameraIndex = m_cameraIndex;
  setup.getBufferCallback = getBufferCallback;
  setup.freeBufferCallback = freeBufferCallback;
  setup.memoryInitCallback = memoryInitCallback;

  std::unique_ptr<Stream> stream;
  std::atomic<Stream*>* member = nullptr;
  switch (profile.streamType) {
    case StreamType_Color:
      // A part belongs to one stream at most, so a pair stream blocks a single one and, further
      // down, either single stream blocks a pair.
      if (m_colorStream.load() || m_syncStream.load()) return zantoStreamOfSameTypeOlreadyExist;
      stream = std::make_unique<ColorStream>(setup, m_host);
      member = &m_colorStream;
      break;
    case StreamType_Depth:
      if (m_depthStream.load() || m_syncStream.load()) return zantoStreamOfSameTypeOlreadyExist;
      stream = std::make_unique<DepthStream>(setup, m_host);
      member = &m_depthStream;
      break;
    case StreamType_ColorAndDepth: {
      if (m_colorStream.load() || m_depthStream.load() || m_syncStream.load())
        return zantoStreamOfSameTypeOlreadyExist;
      const TZANTO_STATUS made = m_host.CreateSyncStream(setup, stream);
      if (made != zantoSuccess) return made;
      // The host's factory makes the pair, and the code below dereferences the result, so a
      // success without a stream has to end here.
      if (!stream) return zantoFailure;
      member = &m_syncStream;
      break;
    }
    default:
      ZLOG_RETURNING(zantoFailure);
      return zantoFailure;
  }
  // A pool that is only partly made must never deliver: the stream goes again (its blocks back
  // to the importer) and the registration fails.
  const TZANTO_STATUS allocated = stream->allocationStatus();
  if (allocated != zantoSuccess) return allocated;

  // The image sizes are handed on only after the pool is known to be complete, so a failed
  // allocation does not change them. A pair sets both sizes.
  int width = 0, height = 0;
  if (profile.streamType != StreamType_Depth) {
    zanto_streams::ResolutionSize(profile.colorResolution, width, height);
    m_host.SetColorImageSize(width, height);
  }
  if (profile.streamType != StreamType_Color) {
    zanto_streams::ResolutionSize(profile.depthResolution, width, height);
    m_host.SetDepthImageSize(width, height);
  }
  // Ownership passes to the raw atomic pointer, and RemoveStreams deletes it later. This comes
  // last so that whoever finds the stream through the member sees a finished one.
  member->store(stream.release());
  return zantoSuccess;
}

// --- Unregistration
// ---------------------------------------------------------------------------------

Stream* StreamsHandlerFSM::FindStreamByHandle(int handle) {
  // This lock ends with the return. A caller that goes on to use the pointer must hold the camera
  // mutex itself, as UnRegisterStream and GetFrame do; the mutex is recursive, so locking it twice
  // is fine.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  for (std::atomic<Stream*>* member : {&m_colorStream, &m_depthStream, &m_syncStream}) {
    Stream* stream = member->load();
    if (stream && stream->handle() == handle) return stream;
  }
  return nullptr;
}

TZANTO_STATUS StreamsHandlerFSM::UnRegisterStream(int handle) {
  TStreamType type;
  {
    // The type is read while the stream cannot go: another thread may close its part.
    std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
    Stream* stream = FindStreamByHandle(handle);
    if (!stream) {
      ZLOG_RETURNING(zantoStreamHandleDoesNotPointToAnyStream);
      return zantoStreamHandleDoesNotPointToAnyStream;
    }
    type = stream->streamType();
  }
  // Only the type leaves the locked scope, never the stream pointer, and the closing starts
  // without the lock taken above.
  const TZANTO_STATUS status = CloseCamera(type, false);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::PerformUnRegisterStream(TStreamType type) {
  // The state after unregistering colour, depth or the pair, by the state before.
  struct Row {
    int state, color, depth, pair;
  };
  // Each row holds the state before, then the state after removing colour, depth or the pair. From
  // 8, colour leads to 1, depth to 7 and the pair to 0. Removing a part that a state does not hold
  // keeps the state, as colour does in row 1.
  static constexpr Row kRows[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 2, 0},
                                  {3, 1, 2, 0}, {5, 5, 0, 0}, {6, 5, 2, 0},
                                  {7, 0, 7, 0}, {8, 1, 7, 0}, {9, 5, 7, 0}};
  if (IsValidStreamType(type)) {
    for (const Row& row : kRows) {
      // A state without a row ends in zantoFailure with no stream removed.
      if (row.state != m_state) continue;
      (void)RemoveStreams(type);
      m_state = type == StreamType_Color   ? row.color
                : type == StreamType_Depth ? row.depth
                                           : row.pair;
      return zantoSuccess;
    }
  }
  ZLOG_DEBUG("Returning with status " << zantoFailure);
  return zantoFailure;
}

TZANTO_STATUS StreamsHandlerFSM::RemoveStreams(TStreamType type) {
  switch (type) {
    case StreamType_Color:
      // The slot is emptied before the delete, so a later load finds null and not a stream under
      // destruction. Deleting null does nothing, which makes an empty slot a success.
      delete m_colorStream.exchange(nullptr);
      return zantoSuccess;
    case StreamType_Depth:
      delete m_depthStream.exchange(nullptr);
      return zantoSuccess;
    case StreamType_ColorAndDepth:
      // The pair type clears all three slots: colour and depth may have been registered as two
      // single streams instead of one pair.
      delete m_colorStream.exchange(nullptr);
      delete m_depthStream.exchange(nullptr);
      delete m_syncStream.exchange(nullptr);
      return zantoSuccess;
    default:
      return zantoItemUnAvailable;
  }
}

// --- Frames
// -------------------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::GetFrame(int handle, bool enableTimeStamps) {
  std::recursive_mutex& mutex = m_host.CameraMutex();
  std::unique_lock<std::recursive_mutex> lock(mutex);
  Stream* stream = FindStreamByHandle(handle);
  const int part = stream ? PartOf(stream->streamType()) : CamType_NoneOrError;
  // A frame order does not wait for a part that is in use, unlike RegisterStream. It is turned
  // away before it is counted, so the importer has to order again.
  if (m_host.IsInUse(part)) return zantoClosingInProgressRequestIgnored;
  auto fail = [&](TZANTO_STATUS status) {
    lock.unlock();
    ZLOG_RETURNING(status);
    return status;
  };
  if (!stream) return fail(zantoItemUnAvailable);

  // Counted before the hardware starts, because a stream delivers only ordered frames and the
  // first sample may arrive as soon as the part runs.
  stream->AddFrameOrder();
  const TStreamType type = stream->streamType();
  // The handle's stream cannot be served in these states: nothing is registered, or the one
  // streaming part is not what this stream takes.
  if (m_state == kNone || (m_state == kDepthStreaming && type != StreamType_Depth) ||
      (m_state == kColorStreaming && type != StreamType_Color)) {
    return fail(zantoDeviceNotConfigured);
  }

  CompositeZANTOHal* hal = Hal();
  if (!hal) return fail(zantoNotInitialized);
  // Only a device that is not connected stops the start; every other answer of InitCamera counts
  // as success here.
  auto open = [&](TStreamType part) {
    const TZANTO_STATUS r = hal->InitCamera(part);
    return r == zantoColorDeviceNotConnected || r == zantoDepthDeviceNotConnected ? r
                                                                                  : zantoSuccess;
  };
  // Time stamps are optional: a failure to switch them on is logged and the stream starts all the
  // same.
  auto stamps = [&](TStreamType which) {
    if (!enableTimeStamps) return;
    const TZANTO_STATUS t = OpenCameraStreamTimeStamp(which, m_cameraIndex);
    if (t != zantoSuccess) ZLOG_WARN("OpenCameraStreamTimeStamp return value = " << t);
  };

  TZANTO_STATUS status = zantoSuccess;
  // Starts the hardware on the first order only. Once the stream's part is streaming, none of the
  // three branches matches and the call has done no more than count the order.
  if (type == StreamType_Depth && (m_state == kDepthRegistered || m_state == kBothRegistered ||
                                   m_state == kColorStreamingDepthReg)) {
    if ((status = open(StreamType_Depth)) != zantoSuccess) return fail(status);
    if ((status = hal->ActivateCurrentHwDepthConfiguration()) != zantoSuccess) return fail(status);
    stamps(IsColorActive() ? StreamType_ColorAndDepth : StreamType_Depth);
    // Signalled before the start, so the event is already set when the first depth sample can
    // arrive.
    m_host.SignalDepthStarted();
    if ((status = hal->StartDepthStream()) != zantoSuccess) return fail(status);
    // The state moves only after the start succeeded, so the next order after a failed start tries
    // again. The last arm is kBothRegistered: depth now streams while colour is still waiting for
    // its own first order.
    m_state = m_state == kDepthRegistered          ? kDepthStreaming
              : m_state == kColorStreamingDepthReg ? kBothStreaming
                                                   : kColorRegDepthStreaming;
  } else if (type == StreamType_Color &&
             (m_state == kColorRegistered || m_state == kBothRegistered ||
              m_state == kColorRegDepthStreaming)) {
    // The same steps as for depth, without the depth-started event. From kBothRegistered this ends
    // in kColorStreamingDepthReg, from kColorRegDepthStreaming in kBothStreaming.
    if ((status = open(StreamType_Color)) != zantoSuccess) return fail(status);
    if ((status = hal->ActivateCurrentHwColorConfiguration()) != zantoSuccess) return fail(status);
    stamps(IsDepthActive() ? StreamType_ColorAndDepth : StreamType_Color);
    if ((status = hal->StartColorStream()) != zantoSuccess) return fail(status);
    m_state = m_state == kColorRegistered          ? kColorStreaming
              : m_state == kColorRegDepthStreaming ? kBothStreaming
                                                   : kColorStreamingDepthReg;
  } else if (type == StreamType_ColorAndDepth && m_state == kBothRegistered) {
    // A pair starts as a whole: both configurations are activated before either part starts, then
    // depth goes first and colour second. kBothStreaming is entered only when both starts
    // succeeded.
    if ((status = open(StreamType_ColorAndDepth)) != zantoSuccess) return fail(status);
    if ((status = hal->ActivateCurrentHwDepthConfiguration()) != zantoSuccess) return fail(status);
    if ((status = hal->ActivateCurrentHwColorConfiguration()) != zantoSuccess) return fail(status);
    if (enableTimeStamps) {
      const TZANTO_STATUS t = hal->EnableTimeStamp(true, true);
      if (t != zantoSuccess) ZLOG_WARN("OpenCameraStreamTimeStamp return value = " << t);
    }
    m_host.SignalDepthStarted();
    if ((status = hal->StartDepthStream()) != zantoSuccess) return fail(status);
    if ((status = hal->StartColorStream()) != zantoSuccess) return fail(status);
    m_state = kBothStreaming;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  // Null counts as already released and is answered with success.
  if (!wrapper) return zantoSuccess;
  // The wrapper is read only once a live pool is known to hold it: one whose stream was deleted
  // is freed memory.
  for (std::atomic<Stream*>* member : {&m_colorStream, &m_depthStream, &m_syncStream}) {
    Stream* stream = member->load();
    if (!stream || !stream->OwnsWrapper(wrapper)) continue;
    const TZANTO_STATUS status = stream->ReleaseStreamWrapper(wrapper);
    if (status != zantoSuccess) ZLOG_RETURNING(status);
    return status;
  }
  // A wrapper that no live stream owns also gives success, so an importer may hand back a frame
  // after its stream was unregistered.
  return zantoSuccess;
}
