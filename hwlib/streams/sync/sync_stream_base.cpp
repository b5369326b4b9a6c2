/*
 * Holds the delivery step that ends every synchronised frame. A caller takes a wrapper, and
 * ProcessFrame either fills it and delivers it or passes it to DeliverFailed. DeliverFailed also
 * clears m_acceptingImages, the flag by which a stream turns away later arrivals.
 */
#include "hwlib/streams/sync/sync_stream_base.h"

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/utility_hal.h"

using namespace Zanto;

namespace {

// The resolution names of the hardware layer's utilities ("Res_320x180" .. "Res_1920x1080", else
// "Res_None").
std::string ResolutionName(TSurfaceResolution resolution, int cameraIndex) {
  // The longest name, "Res_1920x1080", needs 14 characters with its terminator.
  char name[20] = {};
  UtilityHal names(nullptr, cameraIndex);
  names.GetResolutionName(resolution, name);
  return name;
}

}  // namespace

SyncStreamBase::SyncStreamBase(const StreamSetup& setup, StreamHost& host,
                               std::unique_ptr<TimeStampCorrectorBase> corrector)
    : Stream(setup, host), m_timeStampCorrector(std::move(corrector)) {
  // While the base is being constructed, no override of a derived class can be reached, so this
  // makes Stream's own wrappers only; a derived stream that needs more adds them in its own
  // constructor.
  m_allocationStatus = Stream::AllocateStreamWrapperMemory();
  ZLOG_INFO("DepthResolution: " << ResolutionName(m_profile.depthResolution, m_cameraIndex)
                                << "   ColorResolution: "
                                << ResolutionName(m_profile.colorResolution, m_cameraIndex)
                                << "  FPS: " << m_profile.fps << "  SyncPerformance: "
                                << (m_profile.syncPerformance != 0 ? "SyncBestEffort"
                                                                   : "SyncHighPerformance"));
}

SyncStreamBase::~SyncStreamBase() {
  FreeStreamWrapperMemory();
  m_timeStampCorrector.reset();
}

void SyncStreamBase::DeliverFailed(TZANTOStreamWrapper* wrapper, TZANTO_STATUS status) {
  // Wrappers come from a pool, so plane pointers of an earlier use must not reach the importer.
  wrapper->colorImage = nullptr;
  wrapper->depthImage = nullptr;
  wrapper->irImage = nullptr;
  wrapper->uvMap = nullptr;
  wrapper->vertices = nullptr;
  wrapper->status = status;
  Deliver(wrapper);
  m_acceptingImages.store(false);
}

void SyncStreamBase::ProcessFrame(const VideoSample& depth, const VideoSample& color,
                                  TZANTOStreamWrapper* wrapper) {
  // Missing data alone is no failure: it also marks the absent part of a frame delivered alone.
  const bool depthFailed = !depth.data && depth.status != zantoSuccess;
  const bool colorFailed = !color.data && color.status != zantoSuccess;
  if (depthFailed || colorFailed) {
    // The failed part's status: a failed colour part is not reported with the depth part's 0.
    DeliverFailed(wrapper, depthFailed ? depth.status : color.status);
    ZLOG_ERROR("SyncStreamBase::ProcessFrame got bad depth Image");
    return;
  }
  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->frameNumber = m_frameNumber.load();
  wrapper->depthBufferId = WrapperBufferId(depth.buffer);
  wrapper->depthTimeStamp = static_cast<int64_t>(depth.timeStamp);
  wrapper->colorBufferId = WrapperBufferId(color.buffer);
  wrapper->colorTimeStamp = static_cast<int64_t>(color.timeStamp);
  // A colour frame delivered alone therefore carries the status of the empty depth sample.
  wrapper->status = depth.status;
  (void)m_processor->ProcessFrame(SurfaceFrame{depth, color}, wrapper);
  // Delivered whatever the processor returned, as its result is not looked at.
  Deliver(wrapper);
}

TZANTO_STATUS SyncStreamBase::HandleBadRawImage(unsigned char*, TZANTO_STATUS status) {
  TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
  if (!wrapper) {
    ZLOG_INFO("SyncStreamBase::RequestStreamWrapper failed. ");
    // Nothing was delivered, so the stream goes on accepting images.
    return zantoOutOfMemory;
  }
  DeliverFailed(wrapper, status);
  return zantoFrameFailure;
}
