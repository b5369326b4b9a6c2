// The text report of the information exports: the selected camera's identity and its version
// record, one UTF-16 entry after another, each followed by U+0001, the whole closed by a NUL.
#pragma once

#include <cstdint>

#include "hwlib/legacy/api/zanto_dll.h"

namespace qvrcamera {

// Writes entries into a caller's buffer of `capacity` characters; nothing lands outside it.
class ReportWriter {
 public:
  ReportWriter(char16_t* buffer, int capacity) : pos_(buffer), remaining_(capacity) {}
  // 0, or -3 when the entry (cut and terminated) did not fit.
  int Entry(const char16_t* format, ...);
  // The NUL after the last separator.
  void Finish();

 private:
  char16_t* pos_;
  int remaining_;
};

// The eleven identity entries; 0 or -3.
int WriteDeviceEntries(ReportWriter& writer, const Zanto::TZANTODeviceDetails& details);
// The thirty-four version entries; 0 or -3.
int WriteVersionEntries(ReportWriter& writer, const Zanto::TGVDInfo& gvd);

}  // namespace qvrcamera
