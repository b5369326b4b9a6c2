// TSNOXLib, the server's type library, carried as the module's type-library resource 1: the list
// class, its two interfaces, the device record and the model enumeration, in that order.
// IACCTemperature is reached by QueryInterface alone and is not in it.
#include "devlist/tsnox/tsnox_interfaces.h"
#include "platform/com/type_library_resource.h"

TS_TYPE_LIBRARY_RESOURCE(
    u"TSNOX.dll", {u"TSNOXLib",
                   LIBID_TSNOXLib,
                   1,
                   0,
                   1033,
                   SYS_WIN64,
                   0,
                   {{TKIND_COCLASS, CLSID_TSDevices, u"TSDevices", 0, 0, TYPEFLAG_FCANCREATE},
                    {TKIND_INTERFACE, platform::IidOf<ITSDevices>(), u"ITSDevices"},
                    {TKIND_INTERFACE, platform::IidOf<ITSDevice>(), u"ITSDevice"},
                    {TKIND_RECORD, GUID_NULL, u"_DeviceInfo"},
                    {TKIND_ENUM, GUID_NULL, u"DEVICE_MODEL"}}});
