# ACPI power and DFU lines of a platform with a built-in camera, behind the ACPI DFU control device.
camsim_feature(acpi ${CMAKE_CURRENT_LIST_DIR}/acpi.cpp)
