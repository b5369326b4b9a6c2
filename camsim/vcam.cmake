# The simulated virtual camera driver, in-process: a video-input device whose filter serves the
# service's event and methods; its last frame is saved as PNG.
target_sources(camsim_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vcam.cpp)
find_package(PNG REQUIRED)
target_link_libraries(camsim_sim PRIVATE PNG::PNG)
