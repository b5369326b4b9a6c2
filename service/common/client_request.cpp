/*
 * Builds the text of a stream request, field by field, in one string stream.
 */
#include "service/common/client_request.h"

#include <sstream>

namespace nox {

std::string StreamStartParameters::ToString() const {
  std::ostringstream out;
  out << "ClientId: " << clientId << std::endl;
  out << "Synced: " << std::boolalpha << profileSet.synced << std::endl;
  // Two profiles give 2 + 2 * 4 = 10 lines; with none, only the two above remain.
  for (const ProfileInfo& p : profileSet.profiles) {
    out << "PixelFormat: " << static_cast<int32_t>(p.format) << std::endl;
    out << "\tFPS: " << p.fps << std::endl;
    out << "\tHeight: " << p.height << std::endl;
    out << "\tWidth: " << p.width << std::endl;
  }
  return out.str();
}

}  // namespace nox
