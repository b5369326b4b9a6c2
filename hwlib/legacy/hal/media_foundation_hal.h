// MediaFoundationHal: the media layer of the composite, the colour and depth video devices. The
// composite recognises it by its type (stream open and close go to media layers only, the device
// list asks it for the video fields). Its operations come with the device layer; until then no
// composite of this library holds one.
#pragma once

#include "hwlib/legacy/hal/declining_hal.h"

class MediaFoundationHal : public DecliningHal {
 protected:
  using DecliningHal::DecliningHal;
};
