// SetupAPI stand-in: device information sets over the device interfaces camsim presents and the
// device nodes beside them (camsim's "devnode" service: root-enumerated and foreign devices,
// present or not).
//
// A set is a snapshot taken by SetupDiGetClassDevsW. In a set of interfaces of one class, the
// device of the interface at index i is the device at index i (one interface per device function
// and class), so SetupDiEnumDeviceInfo with an interface's index reaches its device. Properties
// read: SPDRP_DEVICEDESC, SPDRP_HARDWAREID, SPDRP_FRIENDLYNAME, SPDRP_LOCATION_INFORMATION.
// Lists of devices (not of interfaces) hold the cameras' functions, then the nodes; an
// enumeration may be made to stop at a node with an error, and a node's hardware-id read to fail.
#pragma once

#include <cstddef>

#include "platform/com/guiddef.h"
#include "platform/registry/winreg.h"
#include "platform/win32/windows.h"

typedef PVOID HDEVINFO;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W* PSP_DEVICE_INTERFACE_DETAIL_DATA_W;
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

// Device property keys (devpropdef.h).
typedef ULONG DEVPROPTYPE;
typedef ULONG DEVPROPID;
struct DEVPROPKEY {
  GUID fmtid;
  DEVPROPID pid;
};
constexpr DEVPROPTYPE DEVPROP_TYPE_BINARY = 0x00001003;
// The ACPI physical location of device (_PLD) buffer.
inline constexpr DEVPROPKEY DEVPKEY_Device_PhysicalDeviceLocation = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 9};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

constexpr DWORD DIGCF_DEFAULT = 0x01;
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

constexpr DWORD SPINT_ACTIVE = 0x1;
constexpr DWORD SPINT_DEFAULT = 0x2;
constexpr DWORD SPINT_REMOVED = 0x4;

constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA device);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                       PDWORD valueType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize);
// A device property by key. Only the physical-device-location property (the ACPI _PLD buffer,
// DEVPKEY_Device_PhysicalDeviceLocation, DEVPROP_TYPE_BINARY) is kept: a size query (no or too
// small a buffer) fails with ERROR_INSUFFICIENT_BUFFER and the size, a node without it or any other
// key with ERROR_NOT_FOUND.
BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, const DEVPROPKEY* key,
                               DEVPROPTYPE* type, PBYTE buffer, DWORD bufferSize,
                               PDWORD requiredSize, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- Device installation: the nodes beside the cameras ----

typedef UINT DI_FUNCTION;
constexpr DI_FUNCTION DIF_REMOVE = 0x05;
constexpr DI_FUNCTION DIF_REGISTERDEVICE = 0x19;
constexpr DWORD DICD_GENERATE_ID = 0x1;
constexpr DWORD DI_REMOVEDEVICE_GLOBAL = 0x1;
constexpr DWORD DI_NEEDRESTART = 0x80;
constexpr DWORD DI_NEEDREBOOT = 0x100;
constexpr DWORD MAX_CLASS_NAME_LEN = 32;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = 0xE0000205;
constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x00000012;
// The device description.
inline constexpr DEVPROPKEY DEVPKEY_Device_DeviceDesc = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};

struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
};
typedef SP_CLASSINSTALL_HEADER* PSP_CLASSINSTALL_HEADER;
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);

struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
};
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);

struct SP_DEVINSTALL_PARAMS_W {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  HWND hwndParent;
  PVOID InstallMsgHandler;
  PVOID InstallMsgHandlerContext;
  PVOID FileQueue;
  ULONG_PTR ClassInstallReserved;
  DWORD Reserved;
  WCHAR DriverPath[260];
};
typedef SP_DEVINSTALL_PARAMS_W* PSP_DEVINSTALL_PARAMS_W;
static_assert(sizeof(SP_DEVINSTALL_PARAMS_W) == 584);

// The setup class of an INF file, from its [Version] section's Class and ClassGUID lines
// (8-bit or UTF-16 text with its byte-order mark, at most 1 MiB): ERROR_FILE_NOT_FOUND for a
// missing file, ERROR_INVALID_DATA for a larger one, ERROR_INVALID_CLASS without a class name or
// with a bad class id, ERROR_INSUFFICIENT_BUFFER (and the size with the NUL) for a short buffer.
BOOL SetupDiGetINFClassW(PCWSTR infName, LPGUID classGuid, PWSTR className, DWORD classNameSize,
                         PDWORD requiredSize);
// An empty set for a class (or for any, with a null class).
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent);
// A new element of the set, not yet a device node: with DICD_GENERATE_ID `deviceName` is the
// class name the node's id is made from.
BOOL SetupDiCreateDeviceInfoW(HDEVINFO set, PCWSTR deviceName, const GUID* classGuid,
                              PCWSTR description, HWND parent, DWORD flags,
                              PSP_DEVINFO_DATA device);
// SPDRP_HARDWAREID of an element not yet registered: a list of strings ended by an empty one,
// walked within `size` bytes (ERROR_INVALID_DATA when it is not whole).
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                       const BYTE* buffer, DWORD size);
// DIF_REMOVE's parameters (SP_REMOVEDEVICE_PARAMS) for the next class-installer call.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                   PSP_CLASSINSTALL_HEADER params, DWORD size);
// DIF_REGISTERDEVICE makes an element a present node without a driver; DIF_REMOVE (after its
// parameters were set) removes a node. Camera functions are never removed (ERROR_ACCESS_DENIED).
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA device);
// Flags: DI_NEEDREBOOT when the last change to the device asks for a restart.
BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                    PSP_DEVINSTALL_PARAMS_W params);
// SetupDiGetClassDevsW on the local machine (null or empty machine name), into a new set.
HDEVINFO SetupDiGetClassDevsExW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags,
                                HDEVINFO set, PCWSTR machine, PVOID reserved);

#define SetupDiGetClassDevs SetupDiGetClassDevsW
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailW
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyW
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W SP_DEVICE_INTERFACE_DETAIL_DATA;
typedef PSP_DEVICE_INTERFACE_DETAIL_DATA_W PSP_DEVICE_INTERFACE_DETAIL_DATA;
