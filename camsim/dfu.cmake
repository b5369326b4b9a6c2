# DFU mode of the simulated camera: descriptors and DFU 1.1 class requests on the default pipe.
camsim_feature(dfu ${CMAKE_CURRENT_LIST_DIR}/dfu.cpp)
