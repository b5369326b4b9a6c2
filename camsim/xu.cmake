# The vendor extension units of the video functions and the firmware error event.
camsim_feature(xu ${CMAKE_CURRENT_LIST_DIR}/xu.cpp)
