// Camera enumeration over copies of the scripted camera-control module registered under the
// dispatch key, and the list object handed out by the server library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include "devlist/tsnox/devices.h"
#include "platform/com/oleauto.h"
#include "platform/registry/winreg.h"
#include "platform/win32/resources.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/camsim_process.h"
#include "tests/support/file_version.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The forms in which a module's advanceCameraControl value is written. kOne and kBinary carry the
// same four bytes under different types, and both mark a module as usable.
enum class Mark { kNone, kZero, kOne, kBinary, kText };
// The forms of a module's path value: the copied library, a file that does not exist, the right
// text under the expandable type, a library that loads but lacks the wanted export, or no value at
// all.
enum class PathKind { kStandIn, kMissingFile, kExpandSz, kNoExport, kNone };

// One module to enter under the dispatch key. The subkey name decides its place in the
// enumeration.
struct ModuleSpec {
  const char* subkey;
  Mark mark;
  PathKind path;
  const char* script;  // nullptr: none, the module answers from the hardware library's cameras
};

struct LogExpectation {
  int level;
  const char* text;  // a part of the message
};

// Input and full outcome of one GetDevices call. Names and log records are compared in order and
// in number, so an additional warning fails the case as much as a lost camera.
struct EnumerationCase {
  const char* what;
  bool dispatchKey;
  std::vector<ModuleSpec> modules;
  std::vector<std::string> names;    // the list, in order
  std::vector<LogExpectation> logs;  // exactly these records, in order
};

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// size is in bytes and includes the terminator for text. A failed assertion leaves only this
// helper, and the calling test goes on with the failure recorded.
void SetValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
}

// The dispatch key emptied and a folder for the stand-in copies it registers.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("devlist_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The key is emptied before each test and not after it, so what an earlier test registered is
    // still there until this point. The result is ignored because the key may not exist.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TSDevice::kDispatchKey);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Copies the module into a folder of its own, writes its script beside it and enters it in the
  // registry. Separate copies have separate paths, so two modules load as two libraries, each with
  // its own script. An index can be used once per test, since copying onto an existing file
  // throws.
  void Register(const ModuleSpec& spec, size_t index) {
    const fs::path dir = folder_ / std::to_string(index);
    fs::create_directories(dir);
    const fs::path library = dir / "libacc.so";
    fs::copy_file(ACC_STANDIN_LIBRARY, library);
    // The script file is named after the library with ".txt" appended. The temporary stream closes
    // at the end of the statement, so the text is complete before the module can be loaded.
    if (spec.script) std::ofstream(library.string() + ".txt") << spec.script;

    HKEY key = nullptr;
    const std::u16string path = std::u16string(TSDevice::kDispatchKey) + u"\\" + U16(spec.subkey);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const uint32_t one = 1, zero = 0;
    switch (spec.mark) {
      case Mark::kNone:
        break;
      case Mark::kZero:
        SetValue(key, u"advanceCameraControl", REG_DWORD, &zero, 4);
        break;
      case Mark::kOne:
        SetValue(key, u"advanceCameraControl", REG_DWORD, &one, 4);
        break;
      case Mark::kBinary:
        SetValue(key, u"advanceCameraControl", REG_BINARY, &one, 4);
        break;
      case Mark::kText:
        // The text "1" with its terminator is also four bytes, the size of a DWORD, so only the
        // type tells this value from a valid mark.
        SetValue(key, u"advanceCameraControl", REG_SZ, u"1", 4);
        break;
    }
    std::u16string target = U16(library.string());
    DWORD type = REG_SZ;
    if (spec.path == PathKind::kMissingFile) target = U16((dir / "absent.so").string());
    // The text stays a correct path and only the type changes. The enumeration reports such a
    // value as not found.
    if (spec.path == PathKind::kExpandSz) type = REG_EXPAND_SZ;
    // The server library itself serves here: it loads, but the lookup of the module's factory
    // export fails.
    if (spec.path == PathKind::kNoExport) target = U16(TSNOX_LIBRARY);
    if (spec.path != PathKind::kNone) {
      // The size counts bytes with the terminator: a path of 20 characters is stored as 42 bytes.
      SetValue(key, u"path", type, target.c_str(),
               static_cast<DWORD>((target.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(key);
  }

  fs::path folder_;
};

class Enumeration : public Dispatch, public ::testing::WithParamInterface<EnumerationCase> {};

TEST_P(Enumeration, ListsModulesInSubkeyOrderAndCamerasFromTheHighestIndex) {
  const EnumerationCase& c = GetParam();
  // Needed for the case with an empty key. Registering a module creates the dispatch key on the
  // way to its subkey.
  if (c.dispatchKey) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TSDevice::kDispatchKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  for (size_t i = 0; i < c.modules.size(); ++i) Register(c.modules[i], i);

  // Made after the registration work and just before the enumeration, so that the records compared
  // below are those of GetDevices.
  tstest::CapturingLogger logger;
  const std::vector<TSDevice::AdvancedCameraControlDevice> list = TSDevice::GetDevices();
  std::vector<std::string> names;
  for (const auto& record : list) {
    names.push_back(platform::Utf16ToUtf8(record.info.name));
    // Each entry must hold the control and also the module, whose code the control runs in.
    EXPECT_TRUE(record.control && record.module);
  }
  EXPECT_EQ(names, c.names);
  const std::vector<tstest::LogRecord> records = logger.Records();
  // Fatal, because the loop below indexes the expected records by the position of the actual ones.
  ASSERT_EQ(records.size(), c.logs.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, c.logs[i].level) << records[i].message;
    EXPECT_NE(records[i].message.find(c.logs[i].text), std::string::npos) << records[i].message;
  }
}

// Two cameras of different models. Enumeration starts at the highest index, so a usable module
// with this script lists cam1 before cam0.
constexpr const char* kTwo =
    "count 2\ncamera 0 name=cam0 model=0x20000E\ncamera 1 name=cam1 model=0x20000F\n";

// A failure costs only the camera or module it concerns. With two cameras and a failing
// description for index 1, one warning is logged and cam0 is still listed. A module without its
// mark is logged and the next one is still read. A mark of zero and a camera count of -1 are both
// passed over without a record.
INSTANTIATE_TEST_SUITE_P(
    Devices, Enumeration,
    ::testing::Values(
        EnumerationCase{
            "no dispatch key", false, {}, {}, {{qvrlog::kError, "RegOpenKeyEx: (error 0x2)"}}},
        EnumerationCase{"empty dispatch key", true, {}, {}, {}},
        EnumerationCase{
            "two modules",
            true,
            {{"A", Mark::kOne, PathKind::kStandIn, "count 2\ncamera 0 name=A0\ncamera 1 name=A1\n"},
             {"B", Mark::kOne, PathKind::kStandIn,
              "count 2\ncamera 0 name=B0\ncamera 1 name=B1\n"}},
            {"A1", "A0", "B1", "B0"},
            {}},
        EnumerationCase{"minus one cameras",
                        true,
                        {{"A", Mark::kOne, PathKind::kStandIn, "count -1\n"}},
                        {},
                        {}},
        EnumerationCase{"description fails",
                        true,
                        {{"A", Mark::kOne, PathKind::kStandIn,
                          "count 2\ncamera 0 name=cam0\ninfo_fail 1 -5\n"}},
                        {"cam0"},
                        {{qvrlog::kWarn, "failed to QueryDeviceInfo 1"}}},
        EnumerationCase{
            "control refused",
            true,
            {{"A", Mark::kOne, PathKind::kStandIn, "count 2\ncamera 1 name=cam1\ncreate_fail 0\n"}},
            {"cam1"},
            {{qvrlog::kWarn, "failed to CreateAdvancedCameraControl 0"}}},
        EnumerationCase{"null factory",
                        true,
                        {{"A", Mark::kOne, PathKind::kStandIn, "factory null\n"}},
                        {},
                        {{qvrlog::kDebug, "getQVRAdvancedCameraControlFactoryFn failed."}}},
        EnumerationCase{"unmarked", true, {{"A", Mark::kZero, PathKind::kStandIn, kTwo}}, {}, {}},
        EnumerationCase{"binary mark",
                        true,
                        {{"A", Mark::kBinary, PathKind::kStandIn, kTwo}},
                        {"cam1", "cam0"},
                        {}},
        EnumerationCase{"mark missing then a good module",
                        true,
                        {{"A", Mark::kNone, PathKind::kStandIn, kTwo},
                         {"B", Mark::kOne, PathKind::kStandIn, kTwo}},
                        {"cam1", "cam0"},
                        {{qvrlog::kDebug, "RegQueryValueEx: (error 0x2)"}}},
        EnumerationCase{"mark as text",
                        true,
                        {{"A", Mark::kText, PathKind::kStandIn, kTwo}},
                        {},
                        {{qvrlog::kDebug, "RegQueryValueEx"}}},
        EnumerationCase{"path expandable",
                        true,
                        {{"A", Mark::kOne, PathKind::kExpandSz, kTwo}},
                        {},
                        {{qvrlog::kDebug, "RegQueryValueEx: (error 0x2)"}}},
        EnumerationCase{"path missing",
                        true,
                        {{"A", Mark::kOne, PathKind::kNone, kTwo}},
                        {},
                        {{qvrlog::kDebug, "RegQueryValueEx: (error 0x2)"}}},
        EnumerationCase{"library missing",
                        true,
                        {{"A", Mark::kOne, PathKind::kMissingFile, kTwo}},
                        {},
                        {{qvrlog::kDebug, "LoadLibrary: /"}}},
        EnumerationCase{"export missing",
                        true,
                        {{"A", Mark::kOne, PathKind::kNoExport, kTwo}},
                        {},
                        {{qvrlog::kDebug, "GetProcAddress"}}}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// The server library's exports and its list object, loaded as a COM client loads it.
class Server : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    // Loaded after the base class has emptied the dispatch key. If loading fails, the assertion
    // skips the test body, but TearDown still runs, which is why it checks the handle.
    library_ = LoadLibraryExW(U16(TSNOX_LIBRARY).c_str(), nullptr, 0);
    ASSERT_NE(library_, nullptr);
    getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
    canUnload_ = reinterpret_cast<decltype(canUnload_)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject_ && canUnload_);
  }
  void TearDown() override {
    if (library_) FreeLibrary(library_);
    Dispatch::TearDown();
  }
  // Goes through the class factory as COM does and returns a reference the caller must release, or
  // null after a recorded failure. The expectations are non-fatal because a fatal one cannot be
  // used in a function that returns a value.
  ITSDevices* Create() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(
        getClassObject_(CLSID_TSDevices, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    if (!factory) return nullptr;
    ITSDevices* devices = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, platform::IidOf<ITSDevices>(),
                                      reinterpret_cast<void**>(&devices)),
              S_OK);
    // Any non-null outer object asks for aggregation, which the factory must refuse. The address
    // is invalid, so the factory must not touch it either.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(outer, platform::IidOf<ITSDevices>(), &none),
              CLASS_E_NOAGGREGATION);
    factory->Release();
    return devices;
  }

  HMODULE library_ = nullptr;
  HRESULT (*getClassObject_)(REFCLSID, REFIID, LPVOID*) = nullptr;
  HRESULT (*canUnload_)() = nullptr;
};

TEST_F(Server, HandsOutEveryCameraOnceThenKeepsAnsweringSFalse) {
  Register({"A", Mark::kOne, PathKind::kStandIn, kTwo}, 0);
  // Taken before any object exists: the loaded library alone does not keep the server busy.
  EXPECT_EQ(canUnload_(), S_OK);
  ITSDevices* devices = Create();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(canUnload_(), S_FALSE);

  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(devices->QueryInterface(platform::IidOf<ITSDevice>(), &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Set to a non-null value again, since the query above has cleared it.
  other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(devices->QueryInterface(platform::IidOf<IACCTemperature>(), &other), E_NOINTERFACE);

  // The failed call must not use up a camera: the loop below still receives both.
  EXPECT_EQ(devices->GetNextDevice(nullptr), E_POINTER) << "cameras remain: a null pointer fails";
  std::vector<ITSDevice*> handed;
  for (int i = 0; i < 2; ++i) {
    ITSDevice* device = nullptr;
    ASSERT_EQ(devices->GetNextDevice(&device), S_OK);
    _DeviceInfo info{};
    EXPECT_EQ(device->GetDeviceInfo(&info), S_OK);
    // Character 3 of "cam1" is its digit. The first device handed out is the one with the highest
    // index, so the digits come as 1 and then 0.
    EXPECT_EQ(info.name[3], i == 0 ? u'1' : u'0');
    EXPECT_EQ(info.deviceModel, i == 0 ? DEVICE_MODEL_M520 : DEVICE_MODEL_M410);
    handed.push_back(device);
  }
  ITSDevice* none = nullptr;
  EXPECT_EQ(devices->GetNextDevice(&none), S_FALSE);
  // At the end of the list the answer is S_FALSE even for a null pointer, so exhaustion is decided
  // before the argument is checked.
  EXPECT_EQ(devices->GetNextDevice(nullptr), S_FALSE);
  EXPECT_EQ(devices->GetNextDevice(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  devices->Release();
  EXPECT_EQ(canUnload_(), S_FALSE) << "device objects still hold the server";
  // These are the last references into the server, and after them it may be unloaded.
  for (ITSDevice* d : handed) d->Release();
  EXPECT_EQ(canUnload_(), S_OK);
}

// Installers and support tools read the server's version from its file.
TEST_F(Server, VersionResourceGivesTheServersVersion) {
  // Reads the library file's resource, so the result does not depend on the copy loaded by the
  // fixture. Both the file and product versions, and their texts, must carry the same number.
  const tstest::FileVersion version = tstest::ReadFileVersion(TSNOX_LIBRARY);
  ASSERT_TRUE(version.found);
  EXPECT_EQ(version.file, "2.2.0.32425");
  EXPECT_EQ(version.product, "2.2.0.32425");
  EXPECT_EQ(version.fileText, "2.2.0.32425");
  EXPECT_EQ(version.productText, "2.2.0.32425");
}

TEST_F(Server, ClassObjectOnlyForTheListClass) {
  void* object = reinterpret_cast<void*>(0x1);
  // An interface id passed as a class id is unknown to the server. The out pointer starts non-null
  // to show that the refusal clears it.
  EXPECT_EQ(getClassObject_(platform::IidOf<ITSDevices>(), IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject_(CLSID_TSDevices, IID_IClassFactory, nullptr), E_POINTER);
}

// Follows the life of the module's objects through its own live counter. Camera 0 refuses its
// description, so only camera 1 reaches the list. The temperature line scripts status -102 with
// count 2 for the first call, then status 0 with count 2 and the words 10 20 30 and 40 50 60.
TEST_F(Server, TemperaturesThroughTheScriptedModuleAndControlsReleasedWithTheirLastHolder) {
  Register({"A", Mark::kOne, PathKind::kStandIn,
            "count 2\ninfo_fail 0 -1\ntemperature -102 2 0 2 10 20 30 40 50 60\n"},
           0);
  // Folder "0" is the index given to Register. Loading the same path yields the module the server
  // will load, so its counter covers the server's objects. This handle also keeps the counter
  // callable after the server has let go.
  const std::string library = (folder_ / "0" / "libacc.so").string();
  HMODULE standIn = LoadLibraryExW(U16(library).c_str(), nullptr, 0);
  ASSERT_NE(standIn, nullptr);
  auto live = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(GetProcAddress(standIn, "AccStandInLiveObjects")));
  ASSERT_NE(live, nullptr);

  ITSDevices* devices = Create();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(live(), 1) << "the factory and the refused camera's control are gone";
  ITSDevice* device = nullptr;
  // The one camera left moves from the list to a device. Releasing the list next must not end the
  // control, as the device now holds it.
  ASSERT_EQ(devices->GetNextDevice(&device), S_OK);
  devices->Release();
  EXPECT_EQ(live(), 1);

  IACCTemperature* temperature = nullptr;
  ASSERT_EQ(device->QueryInterface(platform::IidOf<IACCTemperature>(),
                                   reinterpret_cast<void**>(&temperature)),
            S_OK);
  int32_t count = 0;
  ACCTemperatureRecord* records = nullptr;
  ASSERT_EQ(temperature->QueryTemperature(&count, &records), S_OK);
  ASSERT_EQ(count, 2);
  // The first record starts the six scripted words and the second ends them, so these two checks
  // catch a wrong record size or order.
  EXPECT_EQ(records[0].words[0], 10);
  EXPECT_EQ(records[1].words[2], 60);
  CoTaskMemFree(records);
  temperature->Release();
  // The control goes only with the last of the two interfaces, and the counter is read before the
  // module is freed.
  device->Release();
  EXPECT_EQ(live(), 0);
  FreeLibrary(standIn);
}

// Without its script the module answers from camsim's cameras (camsim in a process of its own)
// through the older hardware library: what the server hands out of each.
struct HardwareCamera {
  const char* serial;
  const char* instanceKey;  // a part of the device path
  int32_t firmware[4];
  HRESULT temperature;  // S_OK: the records below; else the failure, no array
  int32_t records[2][3];
};

// One run against simulated cameras. The listed cameras are expected from the highest index down,
// and the list must end after them.
struct HardwareCase {
  const char* what;
  int cameras;                         // generation-1.0 cameras added
  std::vector<std::string> prepare;    // camsim commands before the list is made
  std::vector<HardwareCamera> listed;  // in the server's order
};

class HardwareLibraryModule : public Server, public ::testing::WithParamInterface<HardwareCase> {
 protected:
  void SetUp() override {
    Server::SetUp();
    // Started after the server library is loaded but before any camera is added or listed, as the
    // commands in the test body need it running.
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  void TearDown() override {
    // The simulator is told to stop while its process object still exists, as that member is
    // destroyed with the fixture, after TearDown.
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
    Server::TearDown();
  }
  std::unique_ptr<tstest::ChildProcess> camsim_;
};

TEST_P(HardwareLibraryModule, ListsCamsimsCamerasWithTheirInformationAndTemperatures) {
  const HardwareCase& c = GetParam();
  // The product id given here comes back in lower case in the device path, as "pid_0a66".
  for (int i = 0; i < c.cameras; ++i) tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  // Runs after the cameras are added, because the commands name them, and before Create, which
  // reads the cameras while making the list.
  for (const std::string& command : c.prepare) tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, command);
  Register({"A", Mark::kOne, PathKind::kStandIn, nullptr}, 0);

  ITSDevices* devices = Create();
  ASSERT_NE(devices, nullptr);
  for (const HardwareCamera& expected : c.listed) {
    SCOPED_TRACE(expected.serial);
    ITSDevice* device = nullptr;
    ASSERT_EQ(devices->GetNextDevice(&device), S_OK);
    _DeviceInfo info{};
    // Set beforehand to prove that GetDeviceInfo leaves this field to its caller.
    info.oemID = 0x5A5A;
    ASSERT_EQ(device->GetDeviceInfo(&info), S_OK);
    EXPECT_EQ(platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.name)),
              "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth");
    EXPECT_EQ(platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.serial)),
              expected.serial);
    const std::string did = platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.did));
    EXPECT_NE(did.find("pid_0a66&mi_02"), std::string::npos) << did;
    EXPECT_NE(did.find(expected.instanceKey), std::string::npos) << did;
    EXPECT_EQ(std::vector<int32_t>(info.firmware, info.firmware + 4),
              std::vector<int32_t>(expected.firmware, expected.firmware + 4));
    EXPECT_EQ(info.deviceModel, DEVICE_MODEL_M410);
    EXPECT_EQ(info.orientation, 0);
    EXPECT_EQ(info.streamTypes, 3) << "colour and depth";
    EXPECT_EQ(info.oemID, 0x5A5A) << "not the server's to write";

    IACCTemperature* temperature = nullptr;
    ASSERT_EQ(device->QueryInterface(platform::IidOf<IACCTemperature>(),
                                     reinterpret_cast<void**>(&temperature)),
              S_OK);
    int32_t count = -1;
    // The failure branch expects this very pointer back, so a refused read must leave the output
    // alone. In that case there is nothing to free.
    ACCTemperatureRecord* records = reinterpret_cast<ACCTemperatureRecord*>(0x1);
    const HRESULT hr = temperature->QueryTemperature(&count, &records);
    if (expected.temperature == S_OK) {
      ASSERT_EQ(hr, S_OK);
      ASSERT_EQ(count, 2);
      for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(std::vector<int32_t>(records[r].words, records[r].words + 3),
                  std::vector<int32_t>(expected.records[r], expected.records[r] + 3))
            << "record " << r;
      }
      CoTaskMemFree(records);
    } else {
      EXPECT_EQ(hr, expected.temperature);
      EXPECT_EQ(records, reinterpret_cast<ACCTemperatureRecord*>(0x1));
    }
    temperature->Release();
    device->Release();
  }
  // Asks once more than the expected number, so a camera that should have been skipped would show
  // up here.
  ITSDevice* none = nullptr;
  EXPECT_EQ(devices->GetNextDevice(&none), S_FALSE) << "no more cameras than listed";
  devices->Release();
  EXPECT_EQ(canUnload_(), S_OK);
}

constexpr const char* kSerial0 = "0F1E2D3C4B00";
constexpr const char* kSerial1 = "0F1E2D3C4B01";
constexpr const char* kKey0 = "1f2a3b4c";
constexpr const char* kKey1 = "202b3c4d";

// Each record holds its index, a rounded value and the same value in thousandths. Setting
// mems_temp to 4150 gives 42 and 41500, and 3849 gives 38 and 38490, so the middle word rounds to
// nearest. The ir_temp setting is in whole units: 35 gives 35 and 35000. A camera whose version is
// not set reports 2.40.0.0. When cam0 does not answer its revision read, cam1 is still listed.
INSTANTIATE_TEST_SUITE_P(
    Camsim, HardwareLibraryModule,
    ::testing::Values(
        HardwareCase{"no camera", 0, {}, {}},
        HardwareCase{"two cameras from the highest index",
                     2,
                     {"state cam0 firmware_version 2.41.0.3", "state cam0 fw.mems_temp 4150",
                      "state cam0 fw.ir_temp 35", "state cam1 fw.mems_temp 3849",
                      "state cam1 fw.ir_temp 30"},
                     {{kSerial1, kKey1, {2, 40, 0, 0}, S_OK, {{0, 38, 38490}, {1, 30, 30000}}},
                      {kSerial0, kKey0, {2, 41, 0, 3}, S_OK, {{0, 42, 41500}, {1, 35, 35000}}}}},
        HardwareCase{"refused temperature read",
                     1,
                     {"fault cam0 refused --opcode 10 --count -1"},
                     // the firmware's refusal (4001), negated by the module, is the result
                     {{kSerial0, kKey0, {2, 40, 0, 0}, -4001, {}}}},
        HardwareCase{"refused revision read skips the camera",
                     2,
                     {"state cam0 gvd_answers 0"},
                     {{kSerial1, kKey1, {2, 40, 0, 0}, S_OK, {{0, 43, 42500}, {1, 35, 35000}}}}}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

}  // namespace

namespace {

// The text of a value, or "<absent>".
std::string ReadText(HKEY root, const std::u16string& path, const char16_t* name = nullptr) {
  char16_t buffer[512] = {};
  // One character is held back from the size, 1022 of 1024 bytes, so the zeroed buffer stays
  // terminated whatever is read. A null name reads the key's default value.
  DWORD size = sizeof buffer - sizeof(char16_t);
  // The flag admits plain text only. A value of another type, or one too long for the buffer,
  // therefore also reads as absent.
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return "<absent>";
  }
  return platform::Utf16ToUtf8(buffer);
}

// The same class under the two places a registration can go: below the machine root and below the
// current user's. The tests check one and expect the other to stay empty.
constexpr const char16_t* kMachineClass =
    u"SOFTWARE\\Classes\\CLSID\\{79960447-F923-4437-835F-825CFED03C79}";
constexpr const char16_t* kUserClass =
    u"Software\\Classes\\CLSID\\{79960447-F923-4437-835F-825CFED03C79}";

constexpr const char16_t* kMachineLibrary =
    u"SOFTWARE\\Classes\\TypeLib\\{3C64A6AD-7990-44E8-97A1-A8BCEAE30B8B}";
constexpr const char16_t* kUserLibrary =
    u"Software\\Classes\\TypeLib\\{3C64A6AD-7990-44E8-97A1-A8BCEAE30B8B}";

// A key that cannot be opened for reading counts as missing, whatever the reason.
bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Calls the registration entry of the loaded server library and reads the results back from the
// registry. The checks take the root and key as arguments, so that machine-wide and per-user
// registration are held to the same content.
class Registration : public Server {
 protected:
  // The command line is passed on unchanged, and null means that none was given. A missing export
  // is recorded and returns E_FAIL, so the caller's own check fails too.
  HRESULT Install(BOOL install, const char16_t* commandLine) {
    auto entry = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DllInstall")));
    EXPECT_NE(entry, nullptr);
    return entry ? entry(install, reinterpret_cast<LPCWSTR>(commandLine)) : E_FAIL;
  }
  // Reads the default value of the class key and of its subkeys. ThreadingModel is the one named
  // value among them.
  void ExpectClass(HKEY root, const std::u16string& key) {
    EXPECT_EQ(ReadText(root, key), "TSDevices Class");
    EXPECT_EQ(ReadText(root, key + u"\\InprocServer32"), TSNOX_LIBRARY);
    EXPECT_EQ(ReadText(root, key + u"\\InprocServer32", u"ThreadingModel"), "Both");
    EXPECT_EQ(ReadText(root, key + u"\\TypeLib"), "{3C64A6AD-7990-44E8-97A1-A8BCEAE30B8B}");
    EXPECT_EQ(ReadText(root, key + u"\\Version"), "1.0");
  }
  // The library's version key: English (US) locale, 64-bit, the module's own path, no help folder.
  void ExpectLibrary(HKEY root, const std::u16string& library) {
    const std::u16string key = library + u"\\1.0";
    EXPECT_EQ(ReadText(root, key), "TSNOXLib");
    // The locale subkey is written in hexadecimal: 409 is 1033.
    EXPECT_EQ(ReadText(root, key + u"\\409\\win64"), TSNOX_LIBRARY);
    EXPECT_EQ(ReadText(root, key + u"\\FLAGS"), "0");
    EXPECT_FALSE(KeyExists(root, key + u"\\HELPDIR"));
    EXPECT_FALSE(KeyExists(root, key + u"\\0"));
  }
};

TEST_F(Registration, PrefixOfUserRegistersMachineWideTwiceAndUnregistrationKeepsClsid) {
  // "users" merely begins with "user". It must not select the current user, so the registration
  // goes to the machine root.
  ASSERT_EQ(Install(TRUE, u"users"), S_OK);
  // A stale subkey of an earlier registration goes with the rewrite.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMachineClass) + u"\\Old").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  // So does one of the library's version key.
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::u16string(kMachineLibrary) + u"\\1.0"));
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMachineLibrary) + u"\\1.0\\Old").c_str(),
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(stale);
  // The second registration must replace the keys and not add to them: both Old subkeys planted
  // above have to disappear.
  ASSERT_EQ(Install(TRUE, nullptr), S_OK);
  ExpectClass(HKEY_LOCAL_MACHINE, kMachineClass);
  ExpectLibrary(HKEY_LOCAL_MACHINE, kMachineLibrary);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::u16string(kMachineLibrary) + u"\\1.0\\Old"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserLibrary));
  HKEY key = nullptr;
  // The handle is not set when the open fails, so there is nothing to close.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMachineClass) + u"\\Old").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUserClass), "<absent>");

  ASSERT_EQ(Install(FALSE, nullptr), S_OK);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineClass, 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineLibrary));
  // The parent key is shared by all registered classes. Unregistration may remove the server's own
  // subkey but must leave this one in place.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Install(FALSE, nullptr), S_OK) << "nothing left to remove is no failure";
}

TEST_F(Registration, TheCallersThreadLocaleComesBack) {
  // A locale other than the library's 1033, so that a switch made during registration and not
  // undone would show. Unregistration is held to the same rule.
  ASSERT_TRUE(SetThreadLocale(1031));
  ASSERT_EQ(Install(TRUE, nullptr), S_OK);
  EXPECT_EQ(GetThreadLocale(), 1031u);
  ASSERT_EQ(Install(FALSE, nullptr), S_OK);
  EXPECT_EQ(GetThreadLocale(), 1031u);
}

TEST_F(Registration, UserInAnyCaseRegistersForTheCurrentUser) {
  // The whole word in any case selects the current user. Removal needs the same word, as it
  // decides which root is cleaned.
  ASSERT_EQ(Install(TRUE, u"USER"), S_OK);
  ExpectClass(HKEY_CURRENT_USER, kUserClass);
  ExpectLibrary(HKEY_CURRENT_USER, kUserLibrary);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kMachineClass), "<absent>");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineLibrary));
  ASSERT_EQ(Install(FALSE, u"uSeR"), S_OK);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUserClass), "<absent>");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserLibrary));
}

// The type library registration loads is the module's own resource: the library's identity, and
// its types in order with their ids.
TEST_F(Registration, TheTypeLibraryIsTheModulesOwnResource) {
  ITypeLib* library = nullptr;
  // REGKIND_NONE loads the library without registering it, so this test writes nothing to the
  // registry.
  ASSERT_EQ(LoadTypeLibEx(U16(TSNOX_LIBRARY).c_str(), REGKIND_NONE, &library), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_TSNOXLib));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_EQ(attributes->lcid, 1033u);
  EXPECT_EQ(attributes->syskind, SYS_WIN64);
  // The attributes go back to the library that gave them out, before the library itself is
  // released.
  library->ReleaseTLibAttr(attributes);
  BSTR name = nullptr;
  // Index -1 asks for the name of the library and not of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"TSNOXLib");
  SysFreeString(name);

  // The order is part of the check: the class first, then two interfaces, a record and an
  // enumeration.
  const TYPEKIND kinds[] = {TKIND_COCLASS, TKIND_INTERFACE, TKIND_INTERFACE, TKIND_RECORD,
                            TKIND_ENUM};
  ASSERT_EQ(library->GetTypeInfoCount(), 5u);
  for (UINT i = 0; i < 5; ++i) {
    // Starts at a value that is no real kind, so a call that writes nothing cannot match.
    TYPEKIND kind = TKIND_MAX;
    EXPECT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, kinds[i]) << i;
  }
  for (const GUID& id :
       {CLSID_TSDevices, platform::IidOf<ITSDevices>(), platform::IidOf<ITSDevice>()}) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(library->GetTypeInfoOfGuid(id, &info), S_OK);
    if (info) info->Release();
  }
  ITypeInfo* none = nullptr;
  // The temperature interface is not described in the type library. A client has to know it and
  // ask a device for it.
  EXPECT_EQ(library->GetTypeInfoOfGuid(platform::IidOf<IACCTemperature>(), &none),
            TYPE_E_ELEMENTNOTFOUND)
      << "reached by QueryInterface alone";
  library->Release();
}

// A module that does not carry its type library: registration takes the ".tlb" file beside it
// and registers it under the module's own path; without a usable file it fails, and DllInstall
// takes back what the registration wrote before it failed.
struct TypeLibraryFileCase {
  const char* name;
  // What lies beside the module: no file, the complete type library, or its first half.
  enum { kNone, kWhole, kCutShort } file;
  HRESULT result;
};

class TypeLibraryFile : public Registration,
                        public ::testing::WithParamInterface<TypeLibraryFileCase> {};

TEST_P(TypeLibraryFile, RegistrationFallsBackToTheFileBesideTheModule) {
  const TypeLibraryFileCase& c = GetParam();
  // The real module's library, as a file beside a copy of the module that carries none.
  HRSRC resource = FindResourceW(library_, MAKEINTRESOURCEW(1), u"TYPELIB");
  ASSERT_NE(resource, nullptr);
  // The bytes lie inside the loaded server library and are not freed here. They stay readable
  // because the fixture unloads that library only in TearDown.
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(library_, resource)));
  const DWORD size = SizeofResource(library_, resource);
  const fs::path module = folder_ / "libTSNOX.so";
  fs::copy_file(TSNOX_WITHOUT_TYPE_LIBRARY, module);
  if (c.file != TypeLibraryFileCase::kNone) {
    // The file must share the module's base name to be found. It is written and closed within this
    // statement, before the copy is asked to register.
    std::ofstream(folder_ / "libTSNOX.tlb", std::ios::binary)
        .write(bytes, c.file == TypeLibraryFileCase::kWhole ? size : size / 2);
  }
  HMODULE copy = LoadLibraryExW(U16(module.string()).c_str(), nullptr, 0);
  ASSERT_NE(copy, nullptr);
  auto install = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(
      reinterpret_cast<void*>(GetProcAddress(copy, "DllInstall")));
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install(TRUE, nullptr), c.result);
  if (SUCCEEDED(c.result)) {
    const std::u16string key = std::u16string(kMachineLibrary) + u"\\1.0";
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key), "TSNOXLib");
    // The library key must name the module, because the file beside it is only where the types
    // were read from.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key + u"\\409\\win64"), module.string())
        << "registered under the module's path, not the file's";
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, std::u16string(kMachineClass) + u"\\InprocServer32"),
              module.string());
    EXPECT_EQ(install(FALSE, nullptr), S_OK);
  }
  // Reached on both paths: after the unregistration above when the case succeeds, and straight
  // after the failed registration otherwise. In the second case it proves the rollback.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineLibrary));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineClass)) << "the class key is taken back";
  FreeLibrary(copy);
}

// A missing file and a damaged one must stay distinguishable in the result: the first cannot be
// loaded, the second starts like a library but ends too early.
INSTANTIATE_TEST_SUITE_P(
    Files, TypeLibraryFile,
    ::testing::Values(
        TypeLibraryFileCase{"Whole", TypeLibraryFileCase::kWhole, S_OK},
        TypeLibraryFileCase{"None", TypeLibraryFileCase::kNone, TYPE_E_CANTLOADLIBRARY},
        TypeLibraryFileCase{"CutShort", TypeLibraryFileCase::kCutShort, TYPE_E_INVDATAREAD}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Eight threads empty one list of sixteen cameras. The temperature line scripts one record, 7 8 9,
// for each query, so the middle word 8 identifies an intact answer.
TEST_F(Server, ConcurrentCallersEachGetADifferentCameraAndQueryWhileOthersRelease) {
  std::string script = "count 16\ntemperature -102 1 0 1 7 8 9\n";
  for (int i = 0; i < 16; ++i)
    script += "camera " + std::to_string(i) + " name=c" + std::to_string(i) + "\n";
  Register({"A", Mark::kOne, PathKind::kStandIn, script.c_str()}, 0);
  ITSDevices* devices = Create();
  ASSERT_NE(devices, nullptr);

  constexpr int kThreads = 8;
  // Both vectors get their full size before the threads start. Each thread then writes only to its
  // own element, so no lock is needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        ITSDevice* device = nullptr;
        const HRESULT hr = devices->GetNextDevice(&device);
        // S_FALSE ends the thread when the list is empty, and an error would end it too. The
        // totals below reveal cameras lost that way.
        if (hr != S_OK) break;
        _DeviceInfo info{};
        if (device->GetDeviceInfo(&info) != S_OK) ++failures[t];
        seen[t].push_back(platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.name)));
        IACCTemperature* temperature = nullptr;
        device->QueryInterface(platform::IidOf<IACCTemperature>(),
                               reinterpret_cast<void**>(&temperature));
        device->Release();  // the second interface keeps the object
        for (int q = 0; q < 20; ++q) {
          int32_t count = 0;
          ACCTemperatureRecord* records = nullptr;
          // The order of the conditions matters: the record is read only after the call succeeded
          // and reported exactly one.
          if (temperature->QueryTemperature(&count, &records) != S_OK || count != 1 ||
              records[0].words[1] != 8) {
            ++failures[t];
          }
          // Freeing a null pointer does nothing, so this also serves a query that failed.
          CoTaskMemFree(records);
        }
        temperature->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only after the join, as the threads use the list without holding references of their own.
  devices->Release();

  std::set<std::string> all;
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    total += seen[t].size();
    all.insert(seen[t].begin(), seen[t].end());
  }
  // The two sizes answer different questions. Sixteen handouts in total show that no camera was
  // lost, and sixteen distinct names show that none was given out twice.
  EXPECT_EQ(total, 16u);
  EXPECT_EQ(all.size(), 16u);
  EXPECT_EQ(canUnload_(), S_OK);
}

}  // namespace

namespace {

// One run of the registration program with its expected exit code. The last two fields are the
// class texts afterwards, where "<absent>" means that no registration exists under that root.
struct RegsvrCase {
  const char* what;
  const char* arguments;
  int code;
  const char* machine;  // the class key's default value afterwards, machine-wide
  const char* user;     // and for the current user
};

class Regsvr : public ::testing::TestWithParam<RegsvrCase> {};

TEST_P(Regsvr, RegistersTheServerAsAsked) {
  const RegsvrCase& c = GetParam();
  const std::pair<HKEY, const char16_t*> registered[] = {{HKEY_LOCAL_MACHINE, kMachineClass},
                                                         {HKEY_CURRENT_USER, kUserClass},
                                                         {HKEY_LOCAL_MACHINE, kMachineLibrary},
                                                         {HKEY_CURRENT_USER, kUserLibrary}};
  // Clears both roots for class and type library first, because a case that registers does not
  // clean up after itself.
  for (const auto& [root, key] : registered) {
    RegDeleteTreeW(root, key);
  }
  // The program runs in a process of its own, so the checks below also show that registry changes
  // are visible across processes.
  const tstest::CommandResult result =
      tstest::RunCommand(std::string(REGSVR_PROGRAM) + " " + c.arguments);
  EXPECT_EQ(result.code, c.code) << result.output;
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kMachineClass), c.machine);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUserClass), c.user);
  // The type library goes where the class goes.
  EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kMachineLibrary), std::string(c.machine) != "<absent>");
  EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kUserLibrary), std::string(c.user) != "<absent>");
}

// Removing what was never registered succeeds with 0, like help. A missing argument, a file that
// does not exist and a library without the registration exports all give 1 and leave both roots
// empty.
INSTANTIATE_TEST_SUITE_P(
    Devices, Regsvr,
    ::testing::Values(
        RegsvrCase{"register", TSNOX_LIBRARY, 0, "TSDevices Class", "<absent>"},
        RegsvrCase{"install for the user", "-i:user " TSNOX_LIBRARY, 0, "<absent>",
                   "TSDevices Class"},
        RegsvrCase{"unregister with nothing registered", "-u " TSNOX_LIBRARY, 0, "<absent>",
                   "<absent>"},
        RegsvrCase{"help", "--help", 0, "<absent>", "<absent>"},
        RegsvrCase{"no library", "", 1, "<absent>", "<absent>"},
        RegsvrCase{"missing library", "/nonexistent/lib.so", 1, "<absent>", "<absent>"},
        RegsvrCase{"library without exports", ACC_STANDIN_LIBRARY, 1, "<absent>", "<absent>"}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

}  // namespace

namespace {

// devlist_probe as a COM client in its own process: activation through the registered class, the
// stand-in entered under the dispatch key by --module.
struct ProbeCase {
  // One run of the probe program. The texts in shown must each occur somewhere in the output, but
  // their order is not checked.
  const char* what;
  bool registered;
  const char* script;  // nullptr: no --module
  int code;
  std::vector<const char*> shown;
};

class DevlistProbe : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("devlist_probe_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TSDevice::kDispatchKey);
  }
  void TearDown() override {
    // Runs even for the case that never registers, since removing an absent registration is no
    // failure. The dispatch key is deleted as well, because the program's --module option writes
    // to it.
    tstest::RunCommand(std::string(REGSVR_PROGRAM) + " -u " TSNOX_LIBRARY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TSDevice::kDispatchKey);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_P(DevlistProbe, ListsTheCamerasWithTheirInformationAndTemperatures) {
  const ProbeCase& c = GetParam();
  if (c.registered) {
    // Fatal, because without a registered class the listing would fail for a reason the case does
    // not describe.
    ASSERT_EQ(tstest::RunCommand(std::string(REGSVR_PROGRAM) + " " TSNOX_LIBRARY).code, 0);
  }
  std::string command = DEVLIST_PROBE_PROGRAM;
  if (c.script) {
    const fs::path module = folder_ / "libacc.so";
    fs::copy_file(ACC_STANDIN_LIBRARY, module);
    // The script has to be in place before the program starts and loads the module.
    std::ofstream(module.string() + ".txt") << c.script;
    command += " --module " + module.string();
  }
  const tstest::CommandResult result = tstest::RunCommand(command);
  EXPECT_EQ(result.code, c.code) << result.output;
  for (const char* text : c.shown) EXPECT_NE(result.output.find(text), std::string::npos) << text;
}

// The first case sets all fields of camera 0: model 2097166 is 0x20000E, shown as M410. It is
// printed as camera 1, because the module's highest index comes first. A refused temperature still
// lists the camera but ends with code 2. Code 0x80040154 is the standard result for a class that
// is not registered.
INSTANTIATE_TEST_SUITE_P(
    Devices, DevlistProbe,
    ::testing::Values(
        ProbeCase{
            "two cameras",
            true,
            "count 2\ncamera 0 name=first serial=S1 did=/dev/a model=2097166 "
            "orientation=1 streams=7 firmware=2,2,0,32425\ncamera 1 name=second\n"
            "temperature -102 2 0 2 10 41 12 11 38 13\n",
            0,
            {"camera 0: \"second\"", "camera 1: \"first\" serial \"S1\"", "device path \"/dev/a\"",
             "firmware 2.2.0.32425", "model M410 (0x20000E)", "orientation 1, stream types 0x7",
             "temperatures: 2 record(s)", "10 41 12", "11 38 13", "2 camera(s)"}},
        ProbeCase{"no cameras", true, "count 0\n", 0, {"0 camera(s)"}},
        ProbeCase{"temperature refused",
                  true,
                  "count 1\ncamera 0 name=only\ntemperature -7 0\n",
                  2,
                  {"camera 0: \"only\"", "QueryTemperature failed"}},
        ProbeCase{"server not registered",
                  false,
                  "count 1\n",
                  2,
                  {"CoCreateInstance(TSDevices) failed: 0x80040154"}}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// Wrong usage exits with 1, apart from the 2 that the cases above expect when the server or a
// camera fails.
TEST(DevlistProbeArguments, HelpAndBadArguments) {
  EXPECT_EQ(tstest::RunCommand(std::string(DEVLIST_PROBE_PROGRAM) + " --help").code, 0);
  EXPECT_EQ(tstest::RunCommand(std::string(DEVLIST_PROBE_PROGRAM) + " --module").code, 1);
  EXPECT_EQ(tstest::RunCommand(std::string(DEVLIST_PROBE_PROGRAM) + " extra").code, 1);
}

}  // namespace

namespace {

// The main job's section: each step's exit status in order, camsim's camera listed while the
// server is registered; twice in one system root, as the main job may be run.
TEST(DevlistDemo, RegistersListsCamsimsCameraUnregistersAndThenFindsNoClass) {
  // The second run starts from what the first left behind, so a section that does not clean up
  // after itself fails here.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const tstest::CommandResult result =
        tstest::RunCommand("bash " DEVLIST_DEMO_SCRIPT " " BUILD_DIR);
    ASSERT_EQ(result.code, 0) << result.output;
    const std::string& out = result.output;
    const size_t listed = out.find("1 camera(s)");
    ASSERT_NE(listed, std::string::npos) << out;
    for (const char* shown :
         {"camera 0: \"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth\" serial "
          "\"0F1E2D3C4B00\"",
          "firmware 2.40.0.0", "model M410", "temperatures: 2 record(s)", "0 42 41500",
          "1 36 36000"}) {
      EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    }
    // Each search starts at the previous find. The camera must be listed before unregistration,
    // and the activation failure must come after it. A failure message from an earlier step would
    // not count.
    const size_t unregistered = out.find("$ regsvr -u", listed);
    ASSERT_NE(unregistered, std::string::npos) << out;
    EXPECT_NE(out.find("CoCreateInstance(TSDevices) failed", unregistered), std::string::npos);
    // The last step is meant to fail: the probe ends with 2 once the class is gone, while the
    // script as a whole still returns 0. Comparing to the end of the output also proves that
    // nothing follows it.
    EXPECT_EQ(out.substr(out.rfind("exit status")), "exit status 2\n");
  }
}

}  // namespace
