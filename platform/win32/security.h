// Security descriptors of named objects, as far as the system gives them: a descriptor made from
// an SDDL text decides whether an object is shared by the camera group or kept to its owner.
//
// A descriptor whose access list allows anyone in as Everyone (WD), as anonymous logons (AN) or
// as interactive users (IU) makes the object shared by the camera group: mode 0660 with the group
// set to the camera group (the setting TESSAVIEW_CAMERA_GROUP, "video" when unset, the process's
// own group when that group does not exist). Any other descriptor, and no descriptor, keeps the
// object at 0600. The integrity label (S:) is accepted and has no effect. The descriptor is freed
// with LocalFree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/win32/types.h"

typedef void* PSECURITY_DESCRIPTOR;
constexpr DWORD SDDL_REVISION_1 = 1;

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* size);

namespace platform {

// The group that objects shared by the camera group get.
gid_t CameraGroup();
// Gives the open file the camera group and mode 0660; false when the system refuses the group
// (the mode is set all the same).
bool ShareWithCameraGroup(int fd);
// True when the attributes carry a descriptor that opens the object to everyone.
bool OpenToEveryone(const SECURITY_ATTRIBUTES* attributes);

// True when no process outside the camera group can have made the file or folder: its owner is
// this process's user or root, or its group is the camera group (which only members can give),
// and others may not write it.
bool MadeInsideTheGroup(const struct stat& st);
// Whether a folder of the system's own (the system root, its com/) may be used: a folder outside
// the camera group could be another user's, who could swap what we put in it. Refused (with
// ERROR_ACCESS_DENIED) when it is not a folder, was not made inside the group, or is writable by
// others, or by a group other than the camera group or this process's own; a line on standard
// error then names it and says why, once per folder and process. A folder that is not there is
// no refusal (0).
DWORD CheckRootFolder(const std::string& path);

}  // namespace platform
