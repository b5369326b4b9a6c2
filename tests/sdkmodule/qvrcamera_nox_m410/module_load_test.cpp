// The module as the session sees it: loaded by path, its record found at ordinal 1 (the plain
// name must not resolve), every field of the record, the implementation id set at load, and the
// information exports at ordinals 2 to 5.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/qvr_ids.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"
#include "core/qvr_status.h"
#include "core/session/export_record.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"
#include "platform/win32/windows.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/provider/loaded_dispatch.h"
#include "tests/support/file_version.h"

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

class ModuleLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    service_ =
        reinterpret_cast<QVRSessionService*>(session_->QueryInstance(QVRSessionService::CUID));
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (session_) session_->Release();
  }
  // The session's record of the module, found by its vendor.
  DLLExportTable* Loaded() {
    DLLExportTable* table = nullptr;
    void** storage = nullptr;
    QVRSession::ImplDesc templ{};
    for (int i = 0; service_->QueryImpl(&templ, i, &table, &storage) >= 0; ++i) {
      if (table && table->desc.vendor == 0x7A3Cu) return table;
    }
    return nullptr;
  }
  QVRSession* session_ = nullptr;
  QVRSessionService* service_ = nullptr;
};

TEST_F(ModuleLoadTest, RecordReadThroughTheSessionCarriesEveryField) {
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  DLLExportTable* table = Loaded();
  ASSERT_NE(table, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(table);
  auto u32 = [&](size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  };
  struct Field {
    size_t offset;
    uint32_t value;
    const char* what;
  };
  const Field fields[] = {
      {16, 0x02454C44u, "suid"},
      {20, 4, "group"},
      {24, 2, "subgroup"},
      {28, 0, "algorithm"},
      {32, qvr::FourCharacterCode('Z', 'N', 'J', 'V'), "iuid, set at load"},
      {36, 1u | (4u << 16), "version 1.4"},
      {40, 0, "unused word"},
      {44, 301, "merit"},
      {48, 0x7A3C, "vendor"},
      {52, 0x83F72A50u, "capture"},
      {56, 0x494A8537u, "projection"},
      {60, 0x535A4C53u, "serializable"},
      {64, 0, "no fourth interface"},
      {628, 0, "padding"},
  };
  for (const Field& field : fields) EXPECT_EQ(u32(field.offset), field.value) << field.what;
  EXPECT_NE(table->createFunc, nullptr);
  EXPECT_EQ(std::u16string(table->desc.friendlyName), u"Kolva(R) Tessaview(TM) Nox M410");
  // NUL-padded name and zero reserved words: nothing stray after the text.
  const size_t nameChars = std::u16string(table->desc.friendlyName).size();
  for (size_t offset = 68 + 2 * nameChars; offset < 628; ++offset) {
    ASSERT_EQ(bytes[offset], 0) << "byte " << offset;
  }
}

// The file's version, as installers and support tools read it; the record the session reads
// carries its first two numbers.
TEST_F(ModuleLoadTest, VersionResourceGivesTheModulesVersionAndTheRecordItsFirstTwoNumbers) {
  const tstest::FileVersion version = tstest::ReadFileVersion(CAMERA_MODULE);
  ASSERT_TRUE(version.found);
  EXPECT_EQ(version.file, "1.4.27.32425");
  EXPECT_EQ(version.product, "1.4.27.32425");
  EXPECT_EQ(version.fileText, "1.4.27.32425");
  EXPECT_EQ(version.productText, "1.4.27.32425");
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  DLLExportTable* table = Loaded();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(
      std::to_string(table->desc.version.major) + "." + std::to_string(table->desc.version.minor),
      version.file.substr(0, version.file.find('.', version.file.find('.') + 1)));
}

TEST_F(ModuleLoadTest, PlainRecordNameDoesNotResolveAndOrdinalsMatchTheNames) {
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "QVRDLLExportTable"), nullptr);
  auto* record = reinterpret_cast<DLLExportTable*>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->suid, QVRSessionService::kSuid);
  EXPECT_EQ(qvrGetExportTable(module), record);
  const char* names[] = {"Info_GetNumberDevices", "Info_QueryGVD", "Info_QueryProperty",
                         "Info_SelectDevice"};
  for (int ordinal = 2; ordinal <= 5; ++ordinal) {
    FARPROC byName = GetProcAddress(module, names[ordinal - 2]);
    EXPECT_NE(byName, nullptr) << names[ordinal - 2];
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), byName) << ordinal;
  }
  FreeLibrary(module);
}

// A capture reaches the camera through the service, and this test's system root has none
// registered: the create function refuses it with a status rather than handing out nothing as a
// success, and a call without a place for the instance is refused before anything is made.
TEST_F(ModuleLoadTest, CreateRefusesWhatItCannotBuild) {
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  DLLExportTable* table = Loaded();
  ASSERT_NE(table, nullptr);
  QVRBase* instance = reinterpret_cast<QVRBase*>(&instance);
  EXPECT_LT(table->createFunc(session_, nullptr, nullptr, table, static_cast<int>(0x83F72A50u),
                              &instance),
            0);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(table->createFunc(session_, nullptr, nullptr, table, 0x494A8537, nullptr),
            QVR_STATUS_HANDLE_INVALID);
}

// Projections need neither the camera service nor the service client: both interface ids the
// record lists for them give one, handed out with a reference the caller gives back.
TEST_F(ModuleLoadTest, ProjectionsAreMadeWithoutTheService) {
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  DLLExportTable* table = Loaded();
  ASSERT_NE(table, nullptr);
  for (uint32_t cuid : {0x494A8537u, 0x535A4C53u}) {
    QVRBase* instance = nullptr;
    ASSERT_EQ(
        table->createFunc(session_, nullptr, nullptr, table, static_cast<int>(cuid), &instance), 0)
        << std::hex << cuid;
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance->QueryInstance(static_cast<int>(cuid)), nullptr) << std::hex << cuid;
    instance->Release();
  }
}

// Loading the module chooses its primitives' level: the samples' colour mirror runs the variant of
// the processor's own level, not the generic one, before any call has been made.
TEST_F(ModuleLoadTest, PrimitivesRunTheProcessorsLevelFromLoad) {
  const std::u16string path = platform::Utf8ToUtf16(CAMERA_MODULE);
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  void* handle = dlopen(CAMERA_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the session holds the module loaded";
  const auto dispatch = provider_test::ReadLoadedDispatch(handle, "kvexaiMirror_8u_C3R");
  ASSERT_TRUE(dispatch) << "the module's symbol table lacks its primitives' level or table";
  const int32_t native = vexa::provider::testing::NativeLevel();
  EXPECT_EQ(dispatch->level, native);
  EXPECT_EQ(dispatch->variant.rfind(std::string("vexa::provider::vexaiMirror_8u_C3R_") +
                                        provider_test::SlotSuffix(native) + "(",
                                    0),
            0u)
      << dispatch->variant;
  dlclose(handle);
}

}  // namespace
