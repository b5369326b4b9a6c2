// What the service tests share with their daemon.
#pragma once

#include "platform/com/guiddef.h"

// The class the daemon serves in its "com" mode.
constexpr CLSID kDaemonClass = platform::GuidFromText("5E1D7C93-2B4A-4F6E-8D0C-9A8B7C6D5E4F");
