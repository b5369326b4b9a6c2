// The module's plain information exports, answered by the camera library in the caller's
// process without the camera service. They serve one thread at a time.
#pragma once

extern "C" {
int Info_GetNumberDevices();
int Info_SelectDevice(int index);
int Info_QueryGVD(char16_t* buffer, int capacity);
int Info_QueryProperty(int id, int* value);
}
