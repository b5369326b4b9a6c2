// The camera's version record (TGVDInfo) as a readable multi-line report, read by byte offset.
#pragma once

#include <cstddef>

#include "hwlib/legacy/base/zanto_types.h"

// The report and the buffers that hold it: at most 1023 characters and the terminator.
inline constexpr size_t kGvdReportBytes = 1024;

// The name of a hardware type (the record's 32-bit value at offset 152).
const char* HwTypeName(uint32_t hwType);

// Writes the report into `out`, which holds kGvdReportBytes: every line is bounded, the text
// fields are read only within their fields, and the report is cut at 1023 characters. Always 0
// (1020 for a null `out`).
TZANTO_STATUS GVDToString(const TGVDInfo& record, char* out);
