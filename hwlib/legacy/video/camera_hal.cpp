/*
 * Builds the layered HAL of one camera and gives its file system and command layers callbacks that
 * fetch stream profiles from the media context. The callbacks look the stream sink up on each
 * call, so they follow whichever sink the context has at that moment. They keep the bare context
 * pointer, which must stay valid as long as the layers can call them.
 */
#include "hwlib/legacy/video/camera_hal.h"

#include "hwlib/legacy/hal/file_system_hal.h"
#include "hwlib/legacy/hal/winusb_hal.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "hwlib/legacy/video/stream_sink.h"

std::unique_ptr<CompositeZANTOHal> MakeCameraHal(int cameraIndex, MediaContext* context) {
  std::vector<std::unique_ptr<ZANTOHal>> layers;
  // The intrinsics scale with the resolutions of the streams the stream layer holds.
  layers.push_back(std::make_unique<FileSystemHal>(
      cameraIndex, [context](TStreamType part, TZANTOStreamProfile& profile) {
        StreamSink* sink = context ? context->GetStreamSink() : nullptr;
        // A null context or a missing sink answers false, so the layer learns that no profile is
        // available.
        if (!sink) return false;
        const TZANTO_STATUS status = part == StreamType_Color
                                         ? sink->GetColorStreamProfile(profile)
                                         : sink->GetDepthStreamProfile(profile);
        return status == zantoSuccess;
      }));
  auto commands = std::make_unique<WinUsbHal>(cameraIndex);
  // The coefficient update asks the stream layer for the running depth profile.
  commands->SetDepthProfileSource([context](TZANTOStreamProfile& profile) {
    StreamSink* sink = context ? context->GetStreamSink() : nullptr;
    return sink && sink->GetDepthStreamProfile(profile) == zantoSuccess;
  });
  layers.push_back(std::move(commands));
  layers.push_back(std::make_unique<MediaFoundationHal>(cameraIndex, context));
  return std::make_unique<CompositeZANTOHal>(cameraIndex, std::move(layers));
}
