# zanto15_streams: the stream layer of a camera: the stream state machine with registration and
# frame orders, the depth and colour streams with their wrapper pools, and the surface-processor
# chain. Above the hardware layers, below the device manager, which hands it a StreamHost.
set(zanto15_streams_dir ${CMAKE_CURRENT_LIST_DIR}/../streams/handler)
add_library(zanto15_streams STATIC
  ${zanto15_streams_dir}/output_types.cpp
  ${zanto15_streams_dir}/plane_layout.cpp
  ${zanto15_streams_dir}/surface_processor.cpp
  ${zanto15_streams_dir}/copy_processors.cpp
  ${zanto15_streams_dir}/stream.cpp
  ${zanto15_streams_dir}/streams_handler_fsm.cpp
  ${zanto15_streams_dir}/stream_registration.cpp
)
target_include_directories(zanto15_streams PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zanto15_streams PUBLIC zanto15_base zanto15_utility vexa_zanto15 tsplatform)
set_property(GLOBAL APPEND PROPERTY TS_ZANTO15_AREAS zanto15_streams)
