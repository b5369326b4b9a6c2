// The camera's version report (GVD) and the library's revision, written to the service log one
// field per line each time a camera wrapper is initialised.
#pragma once

#include <cstdint>
#include <string>

#include "hwlib/legacy/api/zanto_dll.h"

namespace zanto {

// Header, the library revision, every field of the camera's record, the raw bytes and the
// closing line, at INFO; a failing GetRevision or GetGVD gives a WARN line (after GetGVD's the
// report stops). Never throws for a status.
void LogGVDInfo(Zanto::CZANTO_DLL& library);
// The field lines and the raw dump of one record as the report writes them.
void LogGVDRecord(const Zanto::TGVDInfo& gvd);

// Two lower-case hex digits per byte; a blank after every fourth, a line feed in place of it
// after every fortieth.
std::string HexInOrder(const uint8_t* bytes, size_t count);
// The bytes last first; a blank after the byte at each offset that is a multiple of 4.
std::string HexLastFirst(const uint8_t* bytes, size_t count);

}  // namespace zanto
