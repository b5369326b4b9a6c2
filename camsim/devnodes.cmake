# Device nodes beside the cameras (feature "devnode", driven by `camsim devnode`).
camsim_feature(devnode ${CMAKE_CURRENT_LIST_DIR}/devnodes.cpp)
