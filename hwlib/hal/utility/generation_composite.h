// The composite hardware layer of the generation a shared source (the firmware update and its OEM
// check) is compiled for. DfuCompositeLayer declares once what those sources call on it, and every
// source that includes this header has the compiler check the generation's CompositeZANTOHal
// against it. The older library's build names its own composite header in
// ZANTO_GENERATION_COMPOSITE_H.
#pragma once

#include <concepts>

#ifdef ZANTO_GENERATION_COMPOSITE_H
#include ZANTO_GENERATION_COMPOSITE_H
#else
#include "hwlib/hal/utility/composite_hal.h"
#endif

namespace zanto_generation {

template <typename H>
concept DfuCompositeLayer = requires(H& hal, Zanto::FWRevisionInfo& firmware,
                                     Zanto::HWRevisionInfo& hardware, Zanto::OEMInfo& oem) {
  // The switch into the firmware-update mode.
  { hal.GoToDFU() } -> std::same_as<Zanto::TZANTO_STATUS>;
  // The revisions read before and after an update.
  { hal.GetFWData(firmware, hardware) } -> std::same_as<Zanto::TZANTO_STATUS>;
  // The OEM defaults kept across an update.
  { hal.ReadDefaultVendorControlSet(oem) } -> std::same_as<Zanto::TZANTO_STATUS>;
  { hal.WriteDefaultVendorControlSet(oem) } -> std::same_as<Zanto::TZANTO_STATUS>;
};

}  // namespace zanto_generation

static_assert(zanto_generation::DfuCompositeLayer<CompositeZANTOHal>,
              "the generation's composite does not provide what the firmware update calls");
