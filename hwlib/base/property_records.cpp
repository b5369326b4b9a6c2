/*
 * Gives the rows of a property snapshot their fixed identifiers and tells from a row's flags
 * whether it applies to a camera generation.
 */
#include "hwlib/base/property_records.h"

namespace Zanto {

namespace {

// The property of each snapshot row, in row order.
constexpr int32_t kRowProperties[kAllPropertiesRows] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  238,  207,  207,  208,  230,  230,
    231, 234, 234, 235, 213, 213, 214, 215, 215, 216, 223, 223,  224,  217,  217,  218,  232,
    232, 233, 225, 225, 226, 236, 236, 237, 221, 221, 222, 5004, 5005, 5007, 5009, 5013,
};
// Zero-based index into kRowProperties, so it selects the twelfth entry, 238; a row inserted
// before it shifts this number too.
constexpr int kExposurePriorityRow = 11;

}  // namespace

AllProperties::AllProperties() {
  for (int i = 0; i < kAllPropertiesRows; ++i)
    properties[i].property = static_cast<Property>(kRowProperties[i]);
  properties[kExposurePriorityRow].isForGeneration1_0 = false;
}

bool RowAppliesTo(const PropertyInfoStruct& row, TZANTOGeneration generation) {
  // A generation other than these two passes both tests and gets true.
  if (generation == Generation_1_0 && !row.isForGeneration1_0) return false;
  if (generation == Generation_1_5 && !row.isForGeneration1_5) return false;
  return true;
}

}  // namespace Zanto
