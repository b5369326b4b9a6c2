# zanto15_video: the video side of the camera: Media Foundation capture devices and their source
# reader callback, the Media Foundation HAL with its idle power savers, the extension units, the
# firmware error handler and the file-system HAL of fixed intrinsics.
set(zanto15_video_dir ${CMAKE_CURRENT_LIST_DIR}/..)
add_library(zanto15_video STATIC
  ${zanto15_video_dir}/hal/mf_capture_device.cpp
  ${zanto15_video_dir}/hal/source_reader_callback.cpp
  ${zanto15_video_dir}/hal/media_foundation_hal.cpp
  ${zanto15_video_dir}/hal/extension_units.cpp
  ${zanto15_video_dir}/hal/fw_error_types.cpp
  ${zanto15_video_dir}/hal/hw_error_handler.cpp
  ${zanto15_video_dir}/hal/file_system_hal.cpp
  ${zanto15_video_dir}/api/cam_power_saver.cpp
)
target_include_directories(zanto15_video PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_video PUBLIC zanto15_base zanto15_command tsplatform Threads::Threads)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_video)
# The Media Foundation HAL reaches the other layers of its camera through the composite facade,
# which lives in the utility area: the two areas link each other.
target_link_libraries(zanto15_video PUBLIC zanto15_utility)
