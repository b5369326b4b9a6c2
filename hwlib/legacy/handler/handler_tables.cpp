/*
 * Stateless lookups that turn stream types, profiles, state numbers and property ids into the
 * answers the state machine branches on.
 */
#include "hwlib/legacy/handler/handler_tables.h"

namespace legacy_handler {

int PartOf(TStreamType type) {
  switch (type) {
    case StreamType_Color:
      return 0;
    case StreamType_Depth:
      return 1;
    case StreamType_ColorAndDepth:
      return 2;
    default:
      return 3;
  }
}

TCameraOutputType DepthOutputType(const TZANTOStreamProfile& p) {
  // Vertices count like a UV map: either one sets the same third argument.
  return stream_tables::DepthOutputType(p.depthFormat, p.irEnabled != 0,
                                        p.uvMapEnabled != 0 || p.verticesEnabled != 0);
}

// The streaming states 5, 6 and 9 are listed here too, so streaming depth also counts as
// registered; 1, 3 and 8 are registered without depth streaming.
bool DepthRegistered(unsigned s) {
  return s == 1 || s == 3 || s == 5 || s == 6 || s == 8 || s == 9;
}
bool ColorRegistered(unsigned s) {
  return s == 2 || s == 3 || s == 6 || s == 7 || s == 8 || s == 9;
}
bool DepthStreams(unsigned s) { return s == 5 || s == 6 || s == 9; }
bool ColorStreams(unsigned s) { return s == 7 || s == 8 || s == 9; }

bool IsKnownProperty(Property property) {
  const int p = static_cast<int>(property);
  return (p >= 1 && p <= 11) || p == 204 || p == 205 || p == 207 || p == 208 ||
         (p >= 213 && p <= 218) || (p >= 221 && p <= 226) || (p >= 230 && p <= 237) || p == 5004 ||
         p == 5005 || (p >= 5007 && p <= 5009) || p == 5013 || p == 5020;
}

}  // namespace legacy_handler
