# The camera's video functions: media types, frame streaming of the synthetic scene with the wrapping
# camera clock, the standard video controls and the video test controls.
camsim_feature(streams
  ${CMAKE_CURRENT_LIST_DIR}/streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
)
