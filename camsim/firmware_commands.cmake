#The simulated firmware's answers to the hardware-monitor commands (GVD aside).
camsim_feature(firmware_commands ${CMAKE_CURRENT_LIST_DIR} /
               firmware_commands.cpp ${CMAKE_CURRENT_LIST_DIR} / firmware_activity.cpp)
