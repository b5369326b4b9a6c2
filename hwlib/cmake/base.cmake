# zanto15_base: the shared ground of the hardware library: status codes and their names, the
# exported records, stream formats, the named-thread helper, the XML documents with their built-in
# copies, the library log service, the command-channel mutex, the UTF-8 conversions and the parts of
# the device manager and camera slots that the hardware layers reach.
set(zanto15_base_dir ${CMAKE_CURRENT_LIST_DIR}/..)
add_library(zanto15_base STATIC
  ${zanto15_base_dir}/api/zanto_status.cpp
  ${zanto15_base_dir}/api/zanto_records.cpp
  ${zanto15_base_dir}/api/stream_formats.cpp
  ${zanto15_base_dir}/api/hal_types.cpp
  ${zanto15_base_dir}/api/text_conversion.cpp
)
target_include_directories(zanto15_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_base PUBLIC tsplatform PkgConfig::LOG4CXX PkgConfig::TINYXML2 Threads::Threads)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_base)
