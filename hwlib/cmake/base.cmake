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
  ${zanto15_base_dir}/api/log_service.cpp
  ${zanto15_base_dir}/api/named_mutex_helper.cpp
  ${zanto15_base_dir}/api/thread_start_helper.cpp
  ${zanto15_base_dir}/api/xml_document.cpp
  ${zanto15_base_dir}/api/camera_object.cpp
  ${zanto15_base_dir}/api/manager.cpp
)
target_include_directories(zanto15_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_base PUBLIC tsplatform PkgConfig::LOG4CXX PkgConfig::TINYXML2 Threads::Threads)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_base)

# The built-in XML documents. Every one is carried under both module names the library answers
# to, so a lookup under either finds it. The registrar is static data that nothing references, so
# it lives in an object library whose objects go into every binary that links zanto15_base.
set(zanto15_res_dir ${zanto15_base_dir}/resources)
set(zanto15_res_out ${CMAKE_CURRENT_BINARY_DIR}/zanto15_resources)
file(READ ${zanto15_res_dir}/gvd_sections_gen10.xml GVD_COMMAND)
configure_file(${zanto15_res_dir}/Commands.xml.in ${zanto15_res_out}/Commands.xml @ONLY)
file(READ ${zanto15_res_dir}/gvd_sections_gen15.xml GVD_COMMAND)
configure_file(${zanto15_res_dir}/Commands1_5.xml.in ${zanto15_res_out}/Commands1_5.xml @ONLY)
set(zanto15_resources
  RCDATA:20:${zanto15_res_dir}/config.xml
  RCDATA:10:${zanto15_res_dir}/HWLoggerEvents.xml
  RCDATA:15:${zanto15_res_dir}/HWLoggerEvents1_5.xml
  RCDATA:100:${zanto15_res_out}/Commands.xml
  RCDATA:150:${zanto15_res_out}/Commands1_5.xml
)
add_library(zanto15_base_resources OBJECT)
target_link_libraries(zanto15_base_resources PRIVATE tsplatform)
ts_add_resources(zanto15_base_resources MODULE "ZANTO1_5.dll" RESOURCES ${zanto15_resources})
ts_add_resources(zanto15_base_resources MODULE "ZANTO_DLL.dll" RESOURCES ${zanto15_resources})
target_sources(zanto15_base INTERFACE $<TARGET_OBJECTS:zanto15_base_resources>)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${zanto15_res_dir}/gvd_sections_gen10.xml ${zanto15_res_dir}/gvd_sections_gen15.xml)
