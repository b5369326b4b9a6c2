// camsim's video-input devices as a source of the system device enumerator (platform/dshow): it
// lives beside the virtual driver's filter, which its driver entry hands out.
#pragma once

#include "platform/dshow/dshow.h"

namespace platform::ks {

// Asked for at each enumeration: the camera's capture functions (listed by name; their filters
// are not served, E_NOTIMPL) and the virtual camera driver while camsim has it, whose filter
// reaches the driver in camsim's process.
dshow::VideoInputSource CamsimVideoInputs();

}  // namespace platform::ks
