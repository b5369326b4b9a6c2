#The depth function's dynamic frame rate (control 7 of the depth unit), used by the streams and
#the extension units.
target_sources(camsim_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR} / dynamic_rate.cpp)
