# zanto15_utility: the utility HAL, the composite facade, calibration tables, vendor controls,
# the OEM information check, the ACPI DFU control device, the USB DFU transport and the firmware
# update.
add_library(zanto15_utility STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../hal/calibration_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hal/vendor_controls.cpp
)
target_include_directories(zanto15_utility PUBLIC ${CMAKE_SOURCE_DIR})
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_utility)
