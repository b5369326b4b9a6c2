// The composite HAL of a camera as the library makes it: the file system, the command channel and
// the media layer, in that order. The device manager makes one per camera slot with the slot's
// MediaContext; a composite of camera index -1 (for listing devices) gets none.
#pragma once

#include <memory>

#include "hwlib/legacy/hal/composite_hal.h"

class MediaContext;

std::unique_ptr<CompositeZANTOHal> MakeCameraHal(int cameraIndex, MediaContext* context);
