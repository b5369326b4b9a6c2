// The device calls behind the camera property objects: what they read at construction and how a
// new exposure reaches the camera. Each call expects the caller to hold the wrapper's configLock.
#pragma once

#include <cstdint>
#include <utility>

#include "core/qvr_capture.h"

namespace TessaviewCam {

// What stands in for a limit, default or value the camera does not fill.
constexpr float kPropertyPlaceholder = 32767.0f;

// The colour exposure's capabilities, placeholders where the query fails.
QVRCapture::Device::PropertyInfo QueryExposureInfo(QVRCapture::Device& device);

// The depth sensor's range (minimum, maximum), placeholders where a query fails.
std::pair<float, float> QueryDepthRange(QVRCapture::Device& device);

// The exposure whole-numbered toward zero; the placeholder when the camera does not answer.
double QueryExposureValue(QVRCapture::Device& device);

// Sends `value` whole-numbered toward zero. Refuses (false, nothing sent) a value that is not a
// finite number or whose whole part does not fit 32 bits; otherwise true when the camera took it.
bool SetExposureValue(QVRCapture::Device& device, double value);

bool SetExposureAuto(QVRCapture::Device& device, bool autoMode);

}  // namespace TessaviewCam
