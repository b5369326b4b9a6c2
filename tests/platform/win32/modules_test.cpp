// Modules (Windows names, exports by name and ordinal, module of an address) and resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace {

// The Windows name the tests ask for; the file actually loaded is libts_win32_test_module.so.
constexpr char16_t kModule[] = u"ts_win32_test_module.dll";

// The returned length bounds the string, and a null module gives the path of the program itself.
std::u16string FileName(HMODULE module) {
  WCHAR buffer[1024];
  const DWORD n = GetModuleFileNameW(module, buffer, 1024);
  return std::u16string(buffer, n);
}

class LoadedModule : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_, nullptr) << "error " << GetLastError(); }
  // gtest calls TearDown even after a fatal failure in SetUp, so the module may be null here.
  void TearDown() override {
    if (module_) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }
  // Loaded while the fixture is constructed, before SetUp checks it. gtest builds a new fixture
  // for each test, so each load is paired with one FreeLibrary.
  HMODULE module_ = LoadLibraryW(kModule);
};

TEST_F(LoadedModule, ExportsByNameAndOrdinal) {
  using Fn = int (*)();
  auto byName = reinterpret_cast<Fn>(GetProcAddress(module_, "TsModuleAnswer"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName(), 42);
  // MAKEINTRESOURCEA puts the ordinal in the pointer value itself. Ordinal 1 and the name must
  // lead to the same function.
  EXPECT_EQ(reinterpret_cast<Fn>(GetProcAddress(module_, MAKEINTRESOURCEA(1))), byName);
  auto second = reinterpret_cast<Fn>(GetProcAddress(module_, MAKEINTRESOURCEA(2)));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second(), 2);
  // Cleared so that the error checked next can only come from the failed lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module_, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST_F(LoadedModule, ModuleOfAnAddressAndItsFile) {
  FARPROC inside = GetProcAddress(module_, "TsModuleAnswer");
  HMODULE found = nullptr;
  // With the address flag the second argument is an address inside the module, not a name, hence
  // the cast. The other flag adds no reference, so found must not be freed.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(inside), &found));
  EXPECT_EQ(FileName(found), FileName(module_));
  const std::u16string file = FileName(module_);
  // The path is the host's, with forward slashes, while ModuleWindowsName still answers with the
  // .dll name.
  EXPECT_EQ(file.substr(file.rfind(u'/') + 1), u"libts_win32_test_module.so");
  EXPECT_EQ(platform::ModuleWindowsName(module_), kModule);
  EXPECT_EQ(GetModuleHandleW(kModule) != nullptr, true);
}

TEST_F(LoadedModule, ResourcesBelongToTheirModule) {
  const std::string expected = "<config level=\"3\"/>\n";
  // Three spellings of one type: the integer 10 behind RT_RCDATA, its name as text, and the number
  // written after '#'. All must find the same resource.
  for (LPCWSTR type : {static_cast<LPCWSTR>(RT_RCDATA), static_cast<LPCWSTR>(u"RCDATA"),
                       static_cast<LPCWSTR>(u"#10")}) {
    HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(101), type);
    ASSERT_NE(resource, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, resource)));
    // The length comes from SizeofResource, so the test doesn't depend on a null after the data.
    EXPECT_EQ(std::string(data, SizeofResource(module_, resource)), expected);
  }
  EXPECT_NE(FindResourceW(module_, u"#101", RT_RCDATA), nullptr);
  SetLastError(0);
  // The type exists but has no entry 102, so the name is reported missing; for RT_MANIFEST the
  // type itself is.
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(102), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(101), RT_MANIFEST), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Not the program's.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(101), RT_RCDATA), nullptr);
}

TEST(Modules, ProgramHasItsOwnResourcesAndFile) {
  // A null module stands for the running program in the resource calls and in GetModuleFileNameW.
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_RCDATA);
  ASSERT_NE(resource, nullptr);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  EXPECT_EQ(std::string(data, SizeofResource(nullptr, resource)), "program resource\n");
  const std::u16string file = FileName(nullptr);
  EXPECT_EQ(file.substr(file.rfind(u'/') + 1), u"platform_win32_modules_test");
  EXPECT_EQ(FileName(GetModuleHandleW(nullptr)), file);
  EXPECT_EQ(platform::ModuleWindowsName(nullptr), u"platform_win32_modules_test.exe");
}

TEST(Modules, ProgramWithoutOrdinalTableFindsNone) {
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(Modules, BadInputGetsClearErrors) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HMODULE module = nullptr;
  // Flags of 0 mean a lookup by name among modules already loaded; it does not load one.
  EXPECT_FALSE(GetModuleHandleExW(0, u"NotLoaded.dll", &module));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  WCHAR small[4];
  // A return equal to the buffer size marks a cut path: three characters, then the null at index
  // 3.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], 0);
}

}  // namespace

namespace {

TEST_F(LoadedModule, VersionResourceReadsAsOnWindows) {
  // Starts at 1 so that the 0 expected below shows the call wrote it.
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeW(kModule, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  // VerQueryValueW hands out pointers into this block, so it must outlive fixed, text and
  // translation.
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kModule, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half of a version packs two numbers, the first in the high 16 bits: 2.15 is 2 * 65536 +
  // 15 = 131087.
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 15);
  EXPECT_EQ(fixed->dwProductVersionLS, (27u << 16) | 32425);

  LPWSTR text = nullptr;
  // The table name is language 0409 followed by code page 04b0 in hex, the same pair that
  // Translation holds below.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion",
                             reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_EQ(std::u16string(text), u"1, 4, 27, 32425");
  EXPECT_EQ(length, 16u);  // characters with the null
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                             reinterpret_cast<LPVOID*>(&translation), &length));
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
  // Language 0407 has no table, and the query must fail rather than fall back to 0409.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040704b0\\ProductVersion",
                              reinterpret_cast<LPVOID*>(&text), &length));
  // The module's resource itself, as the system's version helpers read it.
  EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
}

TEST(Modules, ProgramWithoutVersionResource) {
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"NoSuchModule.dll", nullptr), 0u);
}

}  // namespace

namespace {

// Block 7 holds strings 96..111: 100 is its fifth entry; 101 is empty, 102 absent from the data.
const char16_t kStringBlock[] = {0,    0,    0,    1,    u'x', 12,   u'T', u'e', u's', u's',
                                 u'a', u'v', u'i', u'e', u'w', u'N', u'o', u'x', 0};

// bufferMax counts characters with room for the null; result is the number copied, without it.
struct StringCase {
  UINT id;
  int bufferMax;
  int result;
  std::u16string text;
};

class LoadStringTest : public ::testing::TestWithParam<StringCase> {
 protected:
  static void SetUpTestSuite() {
    // String ids are grouped in blocks of 16, numbered from 1: id 100 gives 100 / 16 + 1 = 7, at
    // index 100 % 16 = 4.
    platform::RegisterResourceOf(&kStringBlock, u"strings_test", RT_STRING, 7, kStringBlock,
                                 sizeof kStringBlock);
  }
};

TEST_P(LoadStringTest, CountedStringsOfTheirBlock) {
  const StringCase& c = GetParam();
  char16_t buffer[64];
  // With this filling, an empty result proves that a null was written: an untouched buffer would
  // read as '#'.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(LoadStringW(nullptr, c.id, buffer, c.bufferMax), c.result);
  if (c.bufferMax > 0) {
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
}

// Id 100 with room for 5 keeps 4 characters and the null, and with room for 1 only the null. Id
// 200 falls in block 13, which isn't registered.
INSTANTIATE_TEST_SUITE_P(Ids, LoadStringTest,
                         ::testing::Values(StringCase{100, 64, 12, u"TessaviewNox"},
                                           StringCase{99, 64, 1, u"x"},
                                           StringCase{100, 5, 4, u"Tess"},
                                           StringCase{100, 1, 0, u""}, StringCase{96, 64, 0, u""},
                                           StringCase{101, 64, 0, u""}, StringCase{102, 64, 0, u""},
                                           StringCase{200, 64, 0, u""}));

TEST(LoadString, ZeroMaxGivesThePointerToTheText) {
  // Registered here too, because the suite setup of LoadStringTest does not run when this test is
  // run alone.
  platform::RegisterResourceOf(&kStringBlock, u"strings_test", RT_STRING, 7, kStringBlock,
                               sizeof kStringBlock);
  const char16_t* text = nullptr;
  // With a size of 0 the buffer argument is taken as the address of a pointer, which receives the
  // place of the text in the resource. The text has no null after it, so the returned count of 12
  // must bound it.
  EXPECT_EQ(LoadStringW(nullptr, 100, reinterpret_cast<LPWSTR>(&text), 0), 12);
  EXPECT_EQ(std::u16string(text, 12), u"TessaviewNox");
  EXPECT_EQ(LoadStringW(nullptr, 100, nullptr, 64), 0);
}

}  // namespace
