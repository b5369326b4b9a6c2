// MediaLayer: the kind of layer the composite sends stream open and close to and asks for the
// video fields of the device list. The media layer (MediaFoundationHal, hwlib/legacy/video/)
// derives from it; the composite, which stands below that area, recognises the layer by this
// type. A layer of this kind declines what it does not override, as every layer does.
#pragma once

#include "hwlib/legacy/hal/declining_hal.h"

class MediaLayer : public DecliningHal {
 protected:
  using DecliningHal::DecliningHal;
};
