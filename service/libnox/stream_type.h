// Names of the streams of a stream mask, for the labels of camera streams and stream pins.
#pragma once

#include <cstdint>
#include <string>

namespace nox {

// "Color", "Depth", "IR", "Left" for bits 0 to 3, lowest first, joined by ","; higher bits are
// ignored, and a mask without any of the four gives an empty text.
std::string StreamTypeToString(int32_t mask);

}  // namespace nox
