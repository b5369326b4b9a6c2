// Device and power notifications of windows: RegisterDeviceNotificationW for the device
// interfaces of one interface class and RegisterPowerSettingNotification, fed by camsim.
//
// What a registered window receives, sent (SendMessageW semantics) on a delivery thread of the
// registration, in the order camsim reports the changes:
// - WM_DEVICECHANGE with DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE and a
//   DEV_BROADCAST_DEVICEINTERFACE_W (lParam, valid during the call) for each interface of the
//   registered class that arrives or leaves;
// - WM_DEVICECHANGE with DBT_DEVNODES_CHANGED (lParam 0), once per window, whenever a USB device
//   node arrives or leaves (a camera plugged or unplugged, a camera in DFU mode appearing);
// - for a power-setting registration, WM_POWERBROADCAST with the machine's suspend and resume
//   broadcasts (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND), lParam 0.
// Windows sends the last two kinds to top-level windows; here a window gets them through its
// registrations, which is what a hidden notification window relies on.
//
// Device registrations may also name a service's status handle (DEVICE_NOTIFY_SERVICE_HANDLE):
// the service's HandlerEx then gets SERVICE_CONTROL_DEVICEEVENT with the event type and the
// record, on the dispatcher's thread (platform/scm/winsvc.h); device-node changes are not sent
// to services. Power settings have window recipients only. A registration fails with
// ERROR_SERVICE_NOT_ACTIVE while camsim refuses registrations (camsim's "bus" service).
// Unregistering from the window's own thread while a delivery waits for that thread withdraws the
// delivery.
#pragma once

#include <cstddef>

#include "platform/com/guiddef.h"
#include "platform/win32/types.h"

constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;

constexpr WPARAM PBT_APMSUSPEND = 0x0004;
constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

// The name is UTF-16 and runs past the record's end; dbcc_size counts it with its terminator.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);
typedef DEV_BROADCAST_DEVICEINTERFACE_W* PDEV_BROADCAST_DEVICEINTERFACE_W;

typedef void* HDEVNOTIFY;
typedef void* HPOWERNOTIFY;

// {245D8541-3943-4422-B025-13A784F679B7}: the active power scheme's personality.
DEFINE_GUID(GUID_POWERSCHEME_PERSONALITY, 0x245D8541, 0x3943, 0x4422, 0xB0, 0x25, 0x13, 0xA7, 0x84,
            0xF6, 0x79, 0xB7);

// `filter` is a DEV_BROADCAST_DEVICEINTERFACE_W naming the interface class. Null on failure
// (ERROR_INVALID_PARAMETER, ERROR_INVALID_WINDOW_HANDLE, ERROR_SERVICE_NOT_ACTIVE).
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
// After it returns nothing more is delivered for the registration.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
