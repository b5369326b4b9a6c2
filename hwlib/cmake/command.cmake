# zanto15_command: device identification, the WinUSB enumeration of the hardware-monitor
# interfaces, the firmware command channel with its typed commands, and the GVD record layout.
set(zanto15_command_dir ${CMAKE_CURRENT_LIST_DIR}/../hal)
add_library(zanto15_command STATIC
  ${zanto15_command_dir}/device_identification.cpp
  ${zanto15_command_dir}/gvd_layout.cpp
  ${zanto15_command_dir}/winusb_enumeration.cpp
  ${zanto15_command_dir}/winusb_hal.cpp
  ${zanto15_command_dir}/firmware_commands.cpp
)
target_include_directories(zanto15_command PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_command PUBLIC zanto15_base tsplatform PkgConfig::TINYXML2)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_command)
