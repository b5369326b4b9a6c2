/*
 * Formats into a fixed stack buffer; vsnprintf cuts and terminates the text, and a formatting
 * error gives an empty string.
 */
#include "hwlib/legacy/base/bounded_format.h"

#include <cstdarg>
#include <cstdio>

std::string FormatBounded(const char* format, ...) {
  char buffer[kBoundedFormatBytes];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return written < 0 ? std::string() : std::string(buffer);
}
