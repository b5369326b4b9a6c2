// A module library's export record: by the name "QVRDLLExportTable", else by ordinal 1, the first
// whose SUID is the SDK's. Any thread.
#pragma once

#include "core/qvr_session_service.h"
#include "platform/win32/types.h"

// The first valid export record of a module library, or null (logged).
QVRSessionService::DLLExportTable* qvrGetExportTable(HMODULE module);
