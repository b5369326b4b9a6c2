// Who may open a named object. Our named objects are shared-memory files with a file mode, not
// objects with access lists, so a security descriptor here says one of two things: the object is
// the creating user's own (mode 0600, also without a descriptor), or it is shared with the camera
// group (mode 0660, group the camera group), the form used where every user of the camera must
// reach the object (the service, the tools and each user's applications). Never world-writable.
#pragma once

#include <sys/types.h>

#include "platform/win32/types.h"

namespace platform {

// The descriptor to put into SECURITY_ATTRIBUTES::lpSecurityDescriptor for an object shared with
// the camera group. Static data: never freed.
LPVOID CameraGroupSecurityDescriptor();

// The camera group: the group named by TESSAVIEW_CAMERA_GROUP (default "video"), or the process's
// own group when no group of that name exists. Read at each call.
gid_t CameraGroupId();

namespace detail {
// True when the attributes ask for the camera group's access.
bool SharedWithCameraGroup(const SECURITY_ATTRIBUTES* attributes);
}  // namespace detail

}  // namespace platform
