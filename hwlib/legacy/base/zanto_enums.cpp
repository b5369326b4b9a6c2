#include "hwlib/legacy/base/zanto_enums.h"

#include <map>
#include <ostream>

namespace Zanto {

std::string ToString(Property value) {
  // Built once from the table; aliases of one value joined in the table's order.
  static const std::map<int32_t, std::string> names = [] {
    std::map<int32_t, std::string> made;
#define ZANTO_PROPERTY_NAME(name, number) made[number] += made[number].empty() ? #name : "/" #name;
    ZANTO_PROPERTY_TABLE(ZANTO_PROPERTY_NAME)
#undef ZANTO_PROPERTY_NAME
    return made;
  }();
  auto it = names.find(static_cast<int32_t>(value));
  if (it != names.end()) return it->second;
  return "(Zanto::Property)" + std::to_string(static_cast<int32_t>(value));
}

std::ostream& operator<<(std::ostream& os, Property value) { return os << ToString(value); }

}  // namespace Zanto
