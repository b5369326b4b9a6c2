// Registration of the older state machine: the profile checks, the camera output types, the state
// table that sets a profile on the camera, the face-mode entry and the stream objects; and
// unregistration, which closes the stream's part.
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::IsErrorStatus;
using legacy_handler::IsInternalDepthFormat;
using legacy_handler::kUnit;
using legacy_handler::PartOf;

namespace {

constexpr int kHighPerformanceRate = 60;  // the faster part of a high-performance pair

// What a registration does in a state for a profile part.
enum class Action {
  kSet,         // set the profile's part(s) on the camera, then move on
  kCloseOwn,    // refuse: close the profile's part again
  kCloseColor,  // refuse: close colour (depth streams)
  kCloseDepth,  // refuse: close depth (colour streams)
  kRelease,     // refuse: only release the mutex
};

struct Step {
  Action action;
  unsigned next;  // the state after a successful set
};

// Looks up what a registration may do, without changing anything. A refusal carries the current
// state as next. For example, kColorSet with a depth profile gives kSet and kBothSet, while
// kColorSet with a second colour profile gives kCloseOwn.
Step StepFor(unsigned state, TStreamType type) {
  using S = StreamsHandlerFSM;
  const bool color = type == StreamType_Color;
  const bool depth = type == StreamType_Depth;
  switch (state) {
    case S::kIdle:
      // Whatever is neither colour nor depth is taken as the pair, which is accepted in this state
      // alone.
      return {Action::kSet, color ? S::kColorSet : depth ? S::kDepthSet : S::kBothSet};
    case S::kDepthSet:
      return color ? Step{Action::kSet, S::kBothSet} : Step{Action::kCloseOwn, state};
    case S::kColorSet:
      return depth ? Step{Action::kSet, S::kBothSet} : Step{Action::kCloseOwn, state};
    case S::kBothSet:
      return {Action::kCloseOwn, state};
    case S::kDepthStreaming:
      if (color) return {Action::kSet, S::kDepthStreamingColorSet};
      // A second depth stream must not close the depth part, since that would stop the one that
      // streams; only the mutex is released. A pair closes colour, the part that is idle.
      return {depth ? Action::kRelease : Action::kCloseColor, state};
    case S::kDepthStreamingColorSet:
      // Both parts are taken, so every type is refused, and colour is the one that can be closed
      // without stopping depth.
      return {Action::kCloseColor, state};
    case S::kColorStreaming:
      if (depth) return {Action::kSet, S::kColorStreamingDepthSet};
      return {color ? Action::kRelease : Action::kCloseDepth, state};
    case S::kColorStreamingDepthSet:
      return {Action::kCloseDepth, state};
    default:
      // With both parts streaming there is nothing that may be closed.
      return {Action::kRelease, state};
  }
}

// States whose registration hands out a handle, whatever comes of it.
bool HandsOutHandle(unsigned state) {
  // These are raw values of m_state, so renumbering the state constants changes which
  // registrations get a handle.
  return state == 0 || state == 1 || state == 2 || state == 5 || state == 7;
}

}  // namespace

// --- Profile checks ------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::CheckInternalUsageInRegisterStream(const TZANTOStreamProfile& p) {
  if (stream_tables::IsInternalOnlyProfile(p.depthFormat, p.colorFormat)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoSupporedInInternalBuildOnly;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::IsDepthProfileAvailableToUser(TDepthFormat format) {
  // With the restricted abilities open, every format passes and the format is not looked at.
  if (RestrictedAbilitiesOpen() || !IsInternalDepthFormat(format)) return zantoSuccess;
  return zantoSupporedInInternalBuildOnly;
}

TZANTO_STATUS StreamsHandlerFSM::IsColorProfileAvailableToUser(TColorFormat format) {
  if (RestrictedAbilitiesOpen() || !stream_tables::IsInternalColorFormat(format))
    return zantoSuccess;
  return zantoSupporedInInternalBuildOnly;
}

// --- Registration -----------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::RegisterStream(ImageCallback imageCallback,
                                                MemoryInitCallback memoryInitCallback,
                                                GetBufferCallback getBufferCallback,
                                                FreeBufferCallback freeBufferCallback,
                                                TZANTOStreamProfile profile, int& handle) {
  ZantoLog(LogLevel_Debug,
           "StreamsHandlerFSM::RegisterStream Called. waiting for any closing procedure to "
           "finish");
  const TStreamType type = profile.streamType;
  // Returns with the camera mutex held, so each exit below has to give it up once: through refuse,
  // or through ClosePartOnHal, which unlocks by itself.
  m_host.WaitUntilNotInUse(PartOf(type));
  auto refuse = [&](TZANTO_STATUS status) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  };

  // The camera sends relative-infrared frames in pairs: it runs at twice the importer's rate.
  if (profile.depthFormat == DepthFormat_RelativeIR) profile.fps *= 2;

  // Runs before the camera is opened, so a refusal here has no part to close.
  if (!RestrictedAbilitiesOpen()) {
    const TZANTO_STATUS internal = CheckInternalUsageInRegisterStream(profile);
    if (internal != zantoSuccess) return refuse(internal);
  }

  const TCameraOutputType depthType = legacy_handler::DepthOutputType(profile);
  const TCameraOutputType colorType = legacy_handler::ColorOutputType(profile.colorFormat);

  ZANTOHal* hal = Hal();
  if (!hal) return refuse(zantoNotInitialized);
  const TZANTO_STATUS opened = hal->InitCamera(type);
  // IsErrorStatus decides, not a comparison with zantoSuccess, because a part that is already open
  // is no reason to refuse.
  if (IsErrorStatus(opened)) return refuse(opened);
  if (PartOf(type) > 2) return refuse(zantoFailure);  // the HAL refuses it; never let it through

  // Kept for undo, which puts the state back if a step after the camera setup fails.
  const unsigned before = m_state;
  const Step step = StepFor(m_state, type);
  // The number is used up even when the registration is refused below, so handles may have gaps
  // and a handle that was set does not prove success. In the other states the caller's variable is
  // left alone.
  if (HandsOutHandle(m_state)) handle = m_nextStreamHandle++;
  switch (step.action) {
    case Action::kSet:
      break;
    case Action::kCloseOwn:
      (void)ClosePartOnHal(type);
      ZANTO_FAILURE_LINE(kUnit);
      return zantoSecondStreamOfSameTypeNotAllowed;
    case Action::kCloseColor:
      (void)ClosePartOnHal(StreamType_Color);
      ZANTO_FAILURE_LINE(kUnit);
      return zantoSecondStreamOfSameTypeNotAllowed;
    case Action::kCloseDepth:
      (void)ClosePartOnHal(StreamType_Depth);
      ZANTO_FAILURE_LINE(kUnit);
      return zantoSecondStreamOfSameTypeNotAllowed;
    case Action::kRelease:
      // No part is closed on this path, so the mutex is still held and refuse has to release it.
      return refuse(zantoSecondStreamOfSameTypeNotAllowed);
  }

  int colorRate = profile.fps;
  int depthRate = profile.fps;
  // A pair asked for at 30 with 1280x720 colour gets colour at 30 and depth at 60; with a smaller
  // colour picture it gets colour at 60 and depth at 30. Any other registration uses the profile's
  // rate for both.
  if (type == StreamType_ColorAndDepth && profile.syncPerformance == 0) {
    // High performance: the part that is not a high-definition colour stream runs at 60.
    if (profile.colorResolution == Res_1280x720 || profile.colorResolution == Res_1920x1080) {
      depthRate = kHighPerformanceRate;
    } else {
      colorRate = kHighPerformanceRate;
    }
  }
  TZANTO_STATUS set = zantoSuccess;
  if (type != StreamType_Depth)
    set = hal->SetColorStream(colorType, profile.colorResolution, colorRate);
  // Depth is set only if colour was accepted or not wanted, so the first failure decides.
  if (set == zantoSuccess && type != StreamType_Color)
    set = hal->SetDepthStream(depthType, profile.depthResolution, depthRate);
  // The state has not moved yet, so closing the part is enough. The caller gets one fixed status,
  // whichever one the HAL returned.
  if (set != zantoSuccess) {
    (void)ClosePartOnHal(type);
    ZANTO_FAILURE_LINE(kUnit);
    return zantoCanNotSetCurrentProfile;
  }
  // Moves on before the stream exists. Other threads that read the state under the camera mutex
  // cannot see this until ClosePartOnHal releases it, by which time the stream has been added or
  // the state put back.
  m_state = step.next;

  if (profile.depthFormat == DepthFormat_RelativeIR) m_dynamicFps.store(0);

  bool lem = false;
  // A query that fails counts as off, which also keeps face mode from being entered below.
  m_irLem.store(hal->GetIRLEM(lem) == zantoSuccess && lem);

  // A registration that fails from here on leaves the state as it was and the part closed.
  auto undo = [&](TZANTO_STATUS status) {
    // The state goes back first, because ClosePartOnHal releases the mutex and another thread may
    // then read it.
    m_state = before;
    (void)ClosePartOnHal(type);
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  };
  // An active face mode is not entered a second time.
  if (m_irLem.load() && profile.depthFormat == DepthFormat_RelativeIR && !m_faceMode->IsActive()) {
    ZantoLog(LogLevel_Debug, "Detect face mode");
    const TZANTO_STATUS entered = m_faceMode->EnterFaceMode(profile);
    if (entered != zantoSuccess) return undo(entered);
  }

  StreamSetup setup;
  setup.imageCallback = imageCallback;
  setup.memoryInitCallback = memoryInitCallback;
  setup.getBufferCallback = getBufferCallback;
  setup.freeBufferCallback = freeBufferCallback;
  setup.profile = profile;
  setup.depthOutputType = depthType;
  setup.colorOutputType = colorType;
  setup.handle = handle;
  setup.cameraIndex = m_cameraIndex;
  const TZANTO_STATUS added = AddStream(setup);
  if (added != zantoSuccess) return undo(added);

  // The camera holds the format only; GetFrame opens the part again.
  const TZANTO_STATUS closed = ClosePartOnHal(type);
  if (closed != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return closed;
}

// Makes the stream, tells the host its picture sizes and publishes it, in that order. The caller
// holds the camera mutex, so the check for an existing stream and the final store cannot be split
// by another registration.
TZANTO_STATUS StreamsHandlerFSM::AddStream(const StreamSetup& base) {
  StreamSetup setup = base;
  std::unique_ptr<Stream> stream;
  std::atomic<Stream*>* member = nullptr;
  TZANTO_STATUS made = zantoSuccess;
  switch (setup.profile.streamType) {
    case StreamType_Color:
      // A pair holds both parts, so it blocks a single stream of either kind, just as a single
      // stream blocks the pair.
      if (m_colorStream.load() || m_syncStream.load()) return zantoStreamOfSameTypeOlreadyExist;
      made = m_maker.MakeColorStream(setup, stream);
      member = &m_colorStream;
      break;
    case StreamType_Depth:
      if (m_depthStream.load() || m_syncStream.load()) return zantoStreamOfSameTypeOlreadyExist;
      // Lends the face-mode controller to the depth stream; m_faceMode keeps ownership.
      setup.userData = m_faceMode.get();
      made = m_maker.MakeDepthStream(setup, stream);
      member = &m_depthStream;
      break;
    case StreamType_ColorAndDepth:
      if (m_colorStream.load() || m_depthStream.load() || m_syncStream.load())
        return zantoStreamOfSameTypeOlreadyExist;
      made = m_maker.MakeSyncStream(setup, stream);
      member = &m_syncStream;
      break;
    default:
      ZANTO_FAILURE_LINE(kUnit);
      return zantoFailure;
  }
  if (made != zantoSuccess) return made;
  if (!stream) return zantoFailure;

  int width = 0, height = 0;
  // A pair runs through both size checks; a resolution without known dimensions leaves the host's
  // size unchanged.
  if (setup.profile.streamType != StreamType_Depth &&
      ResolutionDimensions(setup.profile.colorResolution, width, height)) {
    m_host.SetColorImageSize(width, height);
  }
  if (setup.profile.streamType != StreamType_Color &&
      ResolutionDimensions(setup.profile.depthResolution, width, height)) {
    m_host.SetDepthImageSize(width, height);
  }
  // Ownership passes to the atomic member, and RemoveStreams or the destructor deletes the stream.
  // The store is last because the sample callbacks load this pointer without the camera mutex and
  // may use the stream at once.
  member->store(stream.release());
  return zantoSuccess;
}

// --- Unregistration ---------------------------------------------------------------------------

Stream* StreamsHandlerFSM::FindStream(int handle) {
  // The mutex is recursive, so a caller may hold it already. It should: the pointer returned is
  // good only while the caller keeps the lock, since CloseCamera deletes streams under it.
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
    Stream* stream = FindStream(handle);
    if (!stream) {
      ZANTO_FAILURE_LINE(kUnit);
      return zantoStreamHandleDoesNotPointToAnyStream;
    }
    type = stream->profile().streamType;
  }
  // Called with the lock above given up. CloseCamera releases the mutex only once, so an outer
  // hold would keep it locked while it waits for callbacks that may need it.
  const TZANTO_STATUS status = CloseCamera(type, false);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}
