# zanto15_utility: the utility HAL, the composite facade, calibration tables, vendor controls,
# the OEM information check, the ACPI DFU control device, the USB DFU transport and the firmware
# update.
set(zanto15_utility_dir ${CMAKE_CURRENT_LIST_DIR}/../hal)
add_library(zanto15_utility STATIC
  ${zanto15_utility_dir}/calibration_tables.cpp
  ${zanto15_utility_dir}/vendor_controls.cpp
  ${zanto15_utility_dir}/acpi_dfu.cpp
  ${zanto15_utility_dir}/usb_dfu.cpp
  ${zanto15_utility_dir}/utility_hal.cpp
  ${zanto15_utility_dir}/composite_hal.cpp
  ${zanto15_utility_dir}/oem_info_check.cpp
  ${zanto15_utility_dir}/firmware_update.cpp
)
target_include_directories(zanto15_utility PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_utility PUBLIC zanto15_base zanto15_command zanto15_video tsplatform)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_utility)
