#The simulated virtual camera driver, in - process : a video - input device whose filter serves the
#service's event and methods.
target_sources(camsim_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR} / vcam.cpp)
