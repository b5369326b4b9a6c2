# The simulated virtual camera driver: a video-input device whose filter serves the service's
# event and methods, in-process for tests and over camsim's socket (feature "vcam", driven by
# `camsim vcam`); its frames are saved as PNG.
camsim_feature(vcam ${CMAKE_CURRENT_LIST_DIR}/vcam.cpp ${CMAKE_CURRENT_LIST_DIR}/vcam_service.cpp)
find_package(PNG REQUIRED)
target_link_libraries(camsim_sim PRIVATE PNG::PNG)
