// The depth function's dynamic frame rate: the host lowers (or raises again) the rate of a running
// depth stream through the depth unit's control 7. From then on the stream's camera clock
// advances by the period of that rate per frame, so the importer sees the new frame spacing in
// the frames' time stamps; a start of the stream returns to the media type's own rate. The
// pacing of delivery stays with the media type's rate. Runtime state only, never persisted.
#pragma once

#include <string>

namespace camsim {

// A write of the depth unit's control 7 of the camera; 0 returns to the media type's rate.
void SetDynamicRate(const std::string& camera, unsigned fps);
void ClearDynamicRate(const std::string& camera);
// The rate the camera's depth frames are stamped at: the dynamic rate when one is set and it is
// below the media type's rate, else the media type's rate.
double DepthFrameRate(const std::string& camera, double typeRate);

}  // namespace camsim
