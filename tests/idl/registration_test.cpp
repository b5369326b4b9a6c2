// The registry keys of the proxy/stub library and of the service's class, and the type library's
// data as generated from the definition.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "idl/JvServiceQvr.h"
#include "idl/JvServiceQvr_typelib.h"
#include "idl/registration/class_registration.h"
#include "platform/com/objbase.h"
#include "platform/com/rpcproxy.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

// The same GUID as the first row of kTable: the factory's class id and that interface's id are
// equal, so it appears under both CLSID and Interface.
constexpr const char16_t* kFactory = u"{ED561825-4B4C-41FB-A0C4-065F941487A7}";

// The default (or named) value of an HKCR key, or "<missing>".
std::u16string Text(const std::u16string& key, const char16_t* name = nullptr) {
  char16_t value[1024] = {};
  // The size is in bytes, not characters: 2048 for the 1024 characters.
  DWORD size = sizeof value;
  // A non-zero result is an error code. A missing key, a value that is not a string and one too
  // long for the buffer therefore all read as "<missing>".
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size)) {
    return u"<missing>";
  }
  return value;
}

// A key that cannot be opened for reading counts as absent. The handle is closed at once, so the
// check does not keep the key open while a test deletes it.
bool KeyExists(const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle)) return false;
  RegCloseKey(handle);
  return true;
}

// A missing export gives a null pointer, which the caller must check before the call.
template <class F>
F Entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The numbers are kept as text because the registry stores them so. Method counts include the
// three of IUnknown, so an interface with none of its own has "3". The type library test compares
// by index, so the order of the rows matters.
struct InterfaceRow {
  const char16_t* iid;
  const char16_t* name;
  const char16_t* methods;
};
// The proxy/stub library's interface table, in its order.
constexpr InterfaceRow kTable[] = {
    {u"{ED561825-4B4C-41FB-A0C4-065F941487A7}", u"IJv3dDeviceListChangedCallback", u"4"},
    {u"{81008A2D-141F-4E17-B596-1611E4E0DABE}", u"IJv3dCamera", u"7"},
    {u"{117C3744-74D6-45B8-9C20-41CBD0D1FC79}", u"IJv3dBufferCb", u"5"},
    {u"{F7C74E79-5A14-4365-B4BD-33A434E2AD28}", u"IJv3dBuffer", u"6"},
    {u"{4E22E680-B09A-43BB-8EAE-76F047B9E185}", u"IJv3dClientStreamingUpdatesSubscription", u"3"},
    {u"{3B5FFD8A-0F0C-4CA8-91FF-ED7A54B943A9}", u"IJv3dDevice", u"21"},
    {u"{CC1E789F-88EF-4AF7-B630-26E016D26E16}", u"IJv3dClientsStreamingStatusCb", u"4"},
    {u"{C6B991DA-2341-4EA5-AA4A-5357D89A53A0}", u"IJv3dActiveStream", u"4"},
    {u"{6E7C5CF4-7A0D-466D-9229-A8FD9225D14D}", u"IJv3dDataEnum", u"4"},
};

TEST(ProxyStubRegistration, WritesAndRemovesTheFactoryAndInterfaceKeys) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  HMODULE module = LoadLibraryA(TS_PS_LIBRARY);
  ASSERT_NE(module, nullptr);
  auto registerServer = Entry<HRESULT (*)()>(module, "DllRegisterServer");
  auto unregisterServer = Entry<HRESULT (*)()>(module, "DllUnregisterServer");
  auto canUnload = Entry<HRESULT (*)()>(module, "DllCanUnloadNow");
  // Checks the four exports together, before the first of them is called.
  ASSERT_TRUE(registerServer && unregisterServer && canUnload &&
              GetProcAddress(module, "DllGetClassObject"));

  ASSERT_EQ(registerServer(), S_OK);
  const std::u16string classKey = std::u16string(u"CLSID\\") + kFactory;
  EXPECT_EQ(Text(classKey), u"PSFactoryBuffer");
  char library[PATH_MAX];
  // The registered path is compared in resolved form, so TS_PS_LIBRARY is resolved first; a
  // relative path or a symbolic link would otherwise not match.
  ASSERT_NE(realpath(TS_PS_LIBRARY, library), nullptr);
  EXPECT_EQ(platform::Utf16ToUtf8(Text(classKey + u"\\InprocServer32")), std::string(library));
  EXPECT_EQ(Text(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  for (const auto& row : kTable) {
    const std::u16string key = std::u16string(u"Interface\\") + row.iid;
    EXPECT_EQ(Text(key), row.name);
    EXPECT_EQ(Text(key + u"\\NumMethods"), row.methods);
    // The link that marshalling follows: from an interface id to the class id of the factory that
    // makes its proxies and stubs.
    EXPECT_EQ(Text(key + u"\\ProxyStubClsid32"), kFactory);
  }

  // Clients find the factory through those keys.
  IPSFactoryBuffer* factory = nullptr;
  // Must come between registering and unregistering, because the lookup goes through the registry
  // and not through the module loaded above.
  ASSERT_EQ(CoGetClassObject(platform::GuidFromText("ED561825-4B4C-41FB-A0C4-065F941487A7"),
                             CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  platform::com::rpc::InterfaceStub* stub = nullptr;
  // The factory itself is no camera: no stub for it.
  EXPECT_EQ(factory->CreateStub(IID_IJv3dCamera, factory, &stub), E_NOINTERFACE);
  EXPECT_EQ(stub, nullptr);
  factory->Release();
  // DllCanUnloadNow answers S_OK only when no object of the library is in use, so the factory has
  // to be released first.
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(classKey));
  for (const auto& row : kTable) {
    EXPECT_FALSE(KeyExists(std::u16string(u"Interface\\") + row.iid));
  }
  // Only the library's own keys go; the shared CLSID root must survive for other classes.
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_EQ(unregisterServer(), S_OK);  // nothing left to remove
  CoUninitialize();
}

// Checks the keys of an out-of-process server, first with a path that contains spaces and then
// with one that has none.
TEST(ClassRegistration, WritesAndRemovesTheClassKeys) {
  const std::u16string key = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";
  const GUID appId = platform::GuidFromText("FB60A006-5DBD-4C16-AA27-D1C44442EADF");
  ASSERT_EQ(tsidl::RegisterServiceClass(u"C:\\Program Files\\Tessaview\\TessaviewNox.exe", appId),
            S_OK);
  EXPECT_EQ(Text(key), u"Jv3dCamera Class");
  EXPECT_EQ(Text(key, u"AppID"), u"{FB60A006-5DBD-4C16-AA27-D1C44442EADF}");
  // The default value is a command line, so the path is quoted to keep its spaces from splitting
  // it. ServerExecutable is a plain path and has no quotes.
  EXPECT_EQ(Text(key + u"\\LocalServer32"), u"\"C:\\Program Files\\Tessaview\\TessaviewNox.exe\"");
  EXPECT_EQ(Text(key + u"\\LocalServer32", u"ServerExecutable"),
            u"C:\\Program Files\\Tessaview\\TessaviewNox.exe");
  EXPECT_EQ(Text(key + u"\\TypeLib"), u"{CBAC0C8B-D189-4E91-9613-A2A4BAEA40D6}");
  EXPECT_EQ(Text(key + u"\\Version"), u"1.0");
  EXPECT_FALSE(KeyExists(key + u"\\ProgID"));
  // A threading model belongs to in-process servers, so none is expected here.
  EXPECT_EQ(Text(key, u"ThreadingModel"), u"<missing>");

  // Registering again starts afresh: a stray subkey of an older registration goes.
  HKEY stray = nullptr;
  // Plants a subkey that registration does not write. If it is gone after the next call, the old
  // tree was removed and not just written over.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Stray").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &stray, nullptr),
            0);
  RegCloseKey(stray);
  ASSERT_EQ(tsidl::RegisterServiceClass(u"/opt/tessaview/TessaviewNox", appId), S_OK);
  EXPECT_FALSE(KeyExists(key + u"\\Stray"));
  // The quotes are added even though this path has no spaces.
  EXPECT_EQ(Text(key + u"\\LocalServer32"), u"\"/opt/tessaview/TessaviewNox\"");

  ASSERT_EQ(tsidl::UnregisterServiceClass(), S_OK);
  EXPECT_FALSE(KeyExists(key));
  EXPECT_TRUE(KeyExists(u"CLSID"));  // the class root stays
  // Removing an absent class is a success, so cleanup can be repeated.
  EXPECT_EQ(tsidl::UnregisterServiceClass(), S_OK);
}

// The library's key can hold several versions side by side. The test follows who may delete which
// level: the version key goes each time, the library key only once it is empty.
TEST(TypeLibraryRegistration, WritesTheVersionKeyAndRemovesOnlyWhatItWrote) {
  const std::u16string library = u"TypeLib\\{CBAC0C8B-D189-4E91-9613-A2A4BAEA40D6}";
  const std::u16string key = library + u"\\1.0";
  EXPECT_EQ(tsidl::RegisterServiceTypeLibrary(u""), E_INVALIDARG);
  ASSERT_EQ(tsidl::RegisterServiceTypeLibrary(u"/opt/tessaview/TessaviewNox"), S_OK);
  EXPECT_EQ(Text(key), u"JvServiceQvrLib");
  // The path to the file sits under the locale, here 0 for neutral, and then the platform name.
  EXPECT_EQ(Text(key + u"\\0\\win32"), u"/opt/tessaview/TessaviewNox");
  EXPECT_EQ(Text(key + u"\\FLAGS"), u"0");
  // The help directory is the path without its last component. The second registration below shows
  // that a backslash is accepted as separator too.
  EXPECT_EQ(Text(key + u"\\HELPDIR"), u"/opt/tessaview");

  // Registering again starts afresh; another version of the library keeps the library's key.
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Stray").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &handle, nullptr),
            0);
  RegCloseKey(handle);
  ASSERT_EQ(tsidl::RegisterServiceTypeLibrary(u"C:\\Tessaview\\TessaviewNox.exe"), S_OK);
  EXPECT_FALSE(KeyExists(key + u"\\Stray"));
  EXPECT_EQ(Text(key + u"\\HELPDIR"), u"C:\\Tessaview");
  // Stands in for another version installed under the same library id.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (library + u"\\2.0").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &handle, nullptr),
            0);
  RegCloseKey(handle);
  ASSERT_EQ(tsidl::UnregisterServiceTypeLibrary(), S_OK);
  EXPECT_FALSE(KeyExists(key));
  // The 2.0 key is still below the library's key, so unregistering 1.0 has to leave the parent in
  // place.
  EXPECT_TRUE(KeyExists(library + u"\\2.0"));
  // With the other version gone, the next unregistration leaves the library key empty, and it is
  // removed as well.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (library + u"\\2.0").c_str()), 0);
  ASSERT_EQ(tsidl::RegisterServiceTypeLibrary(u"/opt/tessaview/TessaviewNox"), S_OK);
  ASSERT_EQ(tsidl::UnregisterServiceTypeLibrary(), S_OK);
  EXPECT_FALSE(KeyExists(library));
  EXPECT_TRUE(KeyExists(u"TypeLib"));
  EXPECT_EQ(tsidl::UnregisterServiceTypeLibrary(), S_OK);
}

// Compares the generated tables with fixed expectations. Changing an id, the order of methods or a
// record's layout would break clients already built against the interfaces, so such a change
// should fail here.
TEST(TypeLibrary, IdentityAndContents) {
  const auto& library = tsidl::generated::TypeLibrary();
  EXPECT_STREQ(library.name, "JvServiceQvrLib");
  EXPECT_EQ(library.libid, LIBID_JvServiceQvrLib);
  EXPECT_EQ(library.major, 1);
  EXPECT_EQ(library.minor, 0);
  EXPECT_EQ(library.lcid, 0u);
  ASSERT_EQ(library.importedLibraries.size(), 1u);
  EXPECT_STREQ(library.importedLibraries[0], "stdole2.tlb");
  ASSERT_EQ(library.coclasses.size(), 1u);
  EXPECT_STREQ(library.coclasses[0].name, "Jv3dCamera");
  EXPECT_EQ(library.coclasses[0].clsid, CLSID_Jv3dCamera);
  EXPECT_STREQ(library.coclasses[0].defaultInterface, "IJv3dCamera");
  EXPECT_EQ(library.coclasses[0].interfaces.size(), 1u);
  // An assertion that stops the test, since the loop indexes the nine rows of kTable and later
  // lines use fixed positions.
  ASSERT_EQ(library.interfaces.size(), 9u);
  EXPECT_EQ(library.records.size(), 7u);
  EXPECT_EQ(library.enums.size(), 2u);
  for (size_t i = 0; i < library.interfaces.size(); ++i) {
    const auto& iface = library.interfaces[i];
    EXPECT_EQ(platform::Utf8ToUtf16(iface.name), kTable[i].name);
    // methodCount includes the inherited IUnknown methods, the same count that the registry holds
    // as NumMethods.
    EXPECT_EQ(platform::Utf8ToUtf16(std::to_string(iface.methodCount)), kTable[i].methods);
    EXPECT_STREQ(iface.base, "IUnknown");
  }
  // The property methods keep their slots.
  const auto& device = library.interfaces[5];
  EXPECT_STREQ(device.methods[7].name, "SetPropertyAuto");
  EXPECT_EQ(device.methods[7].slot, 10u);
  EXPECT_STREQ(device.methods[8].name, "QueryPropertyAuto");
  EXPECT_STREQ(device.methods[9].name, "SetProperty");
  EXPECT_EQ(device.methods[9].slot, 12u);
  const auto& addClient = device.methods[1];
  ASSERT_EQ(addClient.params.size(), 7u);
  EXPECT_STREQ(addClient.params[0].type, "UI8");
  EXPECT_STREQ(addClient.params[1].type, "I4");
  EXPECT_STREQ(addClient.params[3].type, "VARIANT");
  EXPECT_STREQ(addClient.params[6].type, "IJv3dActiveStream**");
  EXPECT_EQ(addClient.params[6].direction, tsidl::Direction::kOut);
  const auto& data = device.methods[11];
  EXPECT_STREQ(data.name, "GetSerializedProjectionData");
  // In-out: the array is sent to the server and replaced by its reply, so the data travels both
  // ways.
  EXPECT_EQ(data.params[1].direction, tsidl::Direction::kInOut);
  // A unique pointer may be null, which is what lets a buffer callback arrive without metadata.
  EXPECT_TRUE(library.interfaces[2].methods[0].params[1].unique);  // pMetaData

  struct Size {
    const char* name;
    size_t size;
  };
  // _JvSampleMetaData holds a 24-byte VARIANT here (a 64-bit process).
  const Size sizes[] = {{"_JvProfileInfo", 24},         {"_JvSampleMetaData", 40},
                        {"_DeviceBaseInfo", 624},       {"_JvStreamInfo", 12},
                        {"_JvDeviceStreamingInfo", 56}, {"_JvResolution", 8},
                        {"_JvPlatformCameraInfo", 172}};
  // Records are found by name, so their order is free. The flag catches a record that is absent,
  // which the size comparison alone would pass over.
  for (const auto& expected : sizes) {
    bool found = false;
    for (const auto& record : library.records) {
      if (std::string(record.name) == expected.name) {
        found = true;
        EXPECT_EQ(record.size, expected.size) << expected.name;
      }
    }
    EXPECT_TRUE(found) << expected.name;
  }
  // These two values do not fit in 16 bits, so a record that carries such a format cannot be
  // marshalled as a plain enum.
  EXPECT_EQ(JV_VIDEO_FORMAT_ZANTO_YUY2, 0x3030595A);
  EXPECT_EQ(JV_VIDEO_FORMAT_QVR_INFO, 0x43525651);
  EXPECT_EQ(JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE, 32);
  // Offsets catch a moved field that leaves the total size unchanged.
  EXPECT_EQ(offsetof(_DeviceBaseInfo, firmware), 576u);
  EXPECT_EQ(offsetof(_JvPlatformCameraInfo, nonRectifiedResolutions), 88u);
}

}  // namespace
