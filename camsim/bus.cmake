# The machine around the cameras: power broadcasts and refused notification registrations.
camsim_feature(bus ${CMAKE_CURRENT_LIST_DIR}/bus.cpp)
