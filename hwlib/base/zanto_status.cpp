#include "hwlib/base/generation_status.h"

#include <ostream>
#include <unordered_map>

namespace Zanto {
namespace {

// One text per value, from the status table; enumerators that share a value share one text,
// joined by "/" in the table's order.
const std::unordered_map<int32_t, std::string>& StatusNames() {
  static const std::unordered_map<int32_t, std::string> names = [] {
    std::unordered_map<int32_t, std::string> made;
    auto add = [&](int32_t value, const char* name) {
      std::string& text = made[value];
      text += text.empty() ? name : std::string("/") + name;
    };
#define ZANTO_STATUS_NAME(name, value) add(value, #name);
    ZANTO_STATUS_TABLE(ZANTO_STATUS_NAME)
#undef ZANTO_STATUS_NAME
    return made;
  }();
  return names;
}

}  // namespace

std::string ToString(TZANTO_STATUS status) {
  const auto& names = StatusNames();
  auto it = names.find(static_cast<int32_t>(status));
  if (it != names.end()) return it->second;
  return "(Zanto::TZANTO_STATUS)" + std::to_string(static_cast<int32_t>(status));
}

std::ostream& operator<<(std::ostream& os, TZANTO_STATUS status) { return os << ToString(status); }

}  // namespace Zanto
