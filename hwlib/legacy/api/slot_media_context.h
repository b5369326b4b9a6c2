// The media layer of a camera slot and what it asks of the slot (MediaContext): the device
// manager's slot (camera objects, device record, camera mutex and part protocol, takes, events),
// the projection of the slot's stream layer, and the sink into which its reader threads hand
// samples: the slot's stream state machine. MakeSlotHalWithMedia builds a slot's composite (file
// system, command channel, media) with a context that the composite owns and that lives as long
// as its media layer.
#pragma once

#include <memory>

#include "hwlib/legacy/hal/composite_hal.h"

class MediaHost;

// For camera index -1 (the manager's enumeration) the media layer has no context and only lists.
std::unique_ptr<CompositeZANTOHal> MakeSlotHalWithMedia(int cameraIndex, MediaHost* host);
