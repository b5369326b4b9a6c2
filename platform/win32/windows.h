// Umbrella of the Win32 core stand-in: include this for the Windows names the system uses.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/errors.h"
#include "platform/win32/clock.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"
#include "platform/win32/messages.h"
#include "platform/win32/timeapi.h"
#include "platform/win32/strings.h"
#include "platform/win32/paths.h"
#include "platform/win32/sections.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"
#include "platform/win32/debug.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/version.h"
