// The bounded formatter every formatted log line passes through: printf-style into 256 bytes,
// longer output cut to 255 characters.
#pragma once

#include <string>

inline constexpr size_t kBoundedFormatBytes = 256;

std::string FormatBounded(const char* format, ...) __attribute__((format(printf, 1, 2)));
