/*
 * Turns a status value into text by expanding the status table into one comparison per entry.
 */
#include "tools/zanto_probe/status_text.h"

#include <cstdint>

namespace zanto_probe {

std::string StatusName(Zanto::TZANTO_STATUS status) {
  const int32_t value = static_cast<int32_t>(status);
  std::string names;
#define ZANTO_PROBE_STATUS_NAME(name, number) \
  if (value == (number)) {                    \
    if (!names.empty()) names += "/";         \
    names += #name;                           \
  }
  // The expanded tests run in table order with no early return, so a later entry with the same
  // number still adds its name.
  ZANTO_STATUS_TABLE(ZANTO_PROBE_STATUS_NAME)
#undef ZANTO_PROBE_STATUS_NAME
  if (names.empty()) return "(Zanto::TZANTO_STATUS)" + std::to_string(value);
  return names;
}

}  // namespace zanto_probe
