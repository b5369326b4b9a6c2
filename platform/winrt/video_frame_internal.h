// Video frames over bitmaps the layer already has (the perception allocator's copies).
#pragma once

#include "platform/winrt/media.h"

namespace platform::winrt {

// A new video frame showing `bitmap`, with no times set.
HRESULT NewVideoFrameOver(Windows::Graphics::Imaging::ISoftwareBitmap* bitmap,
                          Windows::Media::IVideoFrame** frame);

}  // namespace platform::winrt
