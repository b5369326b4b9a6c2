// The service's Win32 helpers that need no device: its module (file, folder, resources, product
// version), the Windows version, the exception of a failed call and the handle closer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/version.h"
#include "service/common/win32_helpers.h"
#include "tests/support/test_support.h"

TS_VERSION_RESOURCE(u"service_common_module_test.exe",
                    {{3, 1, 4, 1}, {3, 1, 4, 1}, {{u"ProductVersion", u"3, 1, 4, 1"}}});

namespace {

using kolva::win32::Module;
using kolva::win32::Win32Exception;

// Asks Linux for the path, independently of Module. readlink writes no terminator, so its return
// value sets the length; on failure it returns -1 and the path becomes empty.
std::u16string ExecutablePath() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return platform::Utf8ToUtf16(std::string(path, n > 0 ? static_cast<size_t>(n) : 0));
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the caller has to rule out.
std::string SourceFile(const char* name) {
  std::ifstream in(std::string(TS_SOURCE_DIR) + "/modules/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ModuleTest, CurrentIsTheExecutableWithItsFolder) {
  const Module self = Module::GetCurrent();
  ASSERT_NE(self.Handle(), nullptr);
  const std::u16string path = ExecutablePath();
  EXPECT_EQ(self.GetFileName(), path);
  EXPECT_EQ(self.GetFolder(), path.substr(0, path.rfind(u'/')));
}

struct FolderCase {
  const char* name;
  std::u16string path;
  std::u16string folder;
};
class FolderOfTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderOfTest, CutsAtTheLastSeparator) {
  EXPECT_EQ(kolva::win32::detail::FolderOf(GetParam().path), GetParam().folder);
}

// The separator itself is dropped and both kinds count, whichever comes last: C:\a/b\c/d.dll is
// cut at the final slash to C:\a/b\c. Without a separator the folder is empty, and so it is for
// /x, where the only one stands at index 0.
const FolderCase kFolders[] = {
    {"linux path", u"/opt/tessaview/bin/TessaviewNox", u"/opt/tessaview/bin"},
    {"windows path", u"C:\\Program Files\\Kolva\\TessaviewNox.exe", u"C:\\Program Files\\Kolva"},
    {"mixed separators last wins", u"C:\\a/b\\c/d.dll", u"C:\\a/b\\c"},
    {"backslash after slash", u"/a/b\\c.dll", u"/a/b"},
    {"no separator", u"TessaviewNox.exe", u""},
    {"empty", u"", u""},
    {"ends in a separator", u"/opt/tessaview/", u"/opt/tessaview"},
    {"root only", u"/x", u""},
};
INSTANTIATE_TEST_SUITE_P(Paths, FolderOfTest, testing::ValuesIn(kFolders),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// Each module of the table is loaded by its Windows name and held by a Module.
struct VersionCase {
  const char16_t* module;
  const char16_t* version;
};
class ProductVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(ProductVersionTest, ReadsTheUsEnglishString) {
  // The Module takes over the reference from LoadLibraryW and releases it at the end of the test.
  const Module module(LoadLibraryW(GetParam().module));
  ASSERT_NE(module.Handle(), nullptr);
  EXPECT_EQ(module.GetProductVersion(), GetParam().version);
}

// Commas become dots and white space goes, even between digits: " 1 0 ,\t2, 3 ,4\r\n" reads as
// 10.2.3.4. A version resource without a ProductVersion string is no error and gives 0.0.0, with
// three parts instead of four.
const VersionCase kVersions[] = {
    {u"kolva_version_commas.dll", u"2.60.0.0"},
    {u"kolva_version_blanks.dll", u"10.2.3.4"},
    {u"kolva_version_no_product.dll", u"0.0.0"},
};
INSTANTIATE_TEST_SUITE_P(Modules, ProductVersionTest, testing::ValuesIn(kVersions),
                         [](const auto& info) {
                           return tstest::ReadableName(platform::Utf16ToUtf8(info.param.module));
                         });

TEST(ModuleTest, ProductVersionOfTheExecutable) {
  EXPECT_EQ(Module::GetCurrent().GetProductVersion(), u"3.1.4.1");
}

// Unlike a resource that merely lacks the ProductVersion string, a module with no version resource
// at all makes the read throw.
TEST(ModuleTest, ProductVersionWithoutAVersionResourceThrows) {
  const Module module(LoadLibraryW(u"kolva_no_version.dll"));
  ASSERT_NE(module.Handle(), nullptr);
  try {
    module.GetProductVersion();
    ADD_FAILURE() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.ApiName(), "FindResourceEx");
    EXPECT_EQ(e.Code(), static_cast<uint32_t>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  }
}

TEST(ModuleTest, DestructionReleasesTheReference) {
  {
    Module module(LoadLibraryW(u"kolva_version_commas.dll"));
    ASSERT_NE(module.Handle(), nullptr);
    // GetModuleHandleW adds no reference, so the probe does not itself keep the library loaded.
    EXPECT_NE(GetModuleHandleW(u"kolva_version_commas.dll"), nullptr);
    Module moved(std::move(module));
    // The move must empty its source, or both destructors would release the one reference.
    EXPECT_EQ(module.Handle(), nullptr);
    EXPECT_NE(moved.Handle(), nullptr);
  }
  // Holds only if no other reference to this library is left in the process, so the version tests
  // that load it must have released theirs too.
  EXPECT_EQ(GetModuleHandleW(u"kolva_version_commas.dll"), nullptr);
}

TEST(ModuleTest, LoadResourceCopiesTheBytes) {
  const Module self = Module::GetCurrent();
  const std::vector<uint8_t> bytes = self.LoadResource(RT_RCDATA, MAKEINTRESOURCEW(7));
  const std::string expected = SourceFile("resource.txt");
  // Without this, an unreadable source file and an empty resource would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  // Type and name as texts find the same resource.
  EXPECT_EQ(self.LoadResource(u"RCDATA", u"#7"), bytes);
}

struct ResourceFailureCase {
  const char* name;
  LPCWSTR type;
  LPCWSTR id;
  const char* api;
};
class LoadResourceFailureTest : public testing::TestWithParam<ResourceFailureCase> {};

TEST_P(LoadResourceFailureTest, ThrowsNamedAfterTheStep) {
  try {
    Module::GetCurrent().LoadResource(GetParam().type, GetParam().id);
    ADD_FAILURE() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.ApiName(), GetParam().api);
  }
}

// Id 7 exists as RT_RCDATA, so asking for it as RT_MANIFEST shows that the type has to match as
// well. Resource 8 is found, but its size of zero counts as a failure, and the exception therefore
// names SizeofResource and not the lookup.
const ResourceFailureCase kResourceFailures[] = {
    {"missing id", RT_RCDATA, MAKEINTRESOURCEW(99), "FindResourceEx"},
    {"missing type", RT_MANIFEST, MAKEINTRESOURCEW(7), "FindResourceEx"},
    {"named resource", RT_RCDATA, u"config", "FindResourceEx"},
    {"empty resource", RT_RCDATA, MAKEINTRESOURCEW(8), "SizeofResource"},
};
INSTANTIATE_TEST_SUITE_P(Resources, LoadResourceFailureTest, testing::ValuesIn(kResourceFailures),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(OsVersionTest, WindowsTenUnlessTheSystemRootSaysSeven) {
  OSVERSIONINFOW info = kolva::win32::GetOSVersionInfo();
  // The size of OSVERSIONINFOW: five 4-byte fields and 128 UTF-16 units, 20 + 256 = 276.
  EXPECT_EQ(info.dwOSVersionInfoSize, 276u);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  ASSERT_TRUE(platform::SetReportedWindowsVersion({6, 1, 7601}));
  // Asked again after the change, the helper must give the new version, so it may not keep its
  // first answer.
  info = kolva::win32::GetOSVersionInfo();
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
}

struct ExceptionCase {
  const char* name;
  std::string api;
  uint32_t code;
  std::string text;
};
class Win32ExceptionTest : public testing::TestWithParam<ExceptionCase> {};

TEST_P(Win32ExceptionTest, NamesTheCallTheCodeAndTheSystemText) {
  const Win32Exception e(GetParam().api, GetParam().code);
  EXPECT_EQ(e.Code(), GetParam().code);
  EXPECT_EQ(std::string(e.what()), GetParam().text);
  // Asked again, and in a copy made afterwards, the same text.
  EXPECT_EQ(std::string(e.what()), GetParam().text);
  const Win32Exception copy = e;
  EXPECT_EQ(std::string(copy.what()), GetParam().text);
}

// The code is printed in lower-case hex without padding: 87 gives 0x57 and 255 gives 0xff. An
// empty name drops its colon as well. A code the system has no text for ends at the parenthesis,
// while a system text keeps its own line break.
const ExceptionCase kExceptions[] = {
    {"name and system text", "CreateEvent failed", 8,
     "CreateEvent failed: (error 0x8) Not enough memory is available for this command.\r\n"},
    {"empty name", "", 5, "(error 0x5) Access is denied.\r\n"},
    {"lower case hex", "GetModuleFileName", 87,
     "GetModuleFileName: (error 0x57) The parameter is incorrect.\r\n"},
    {"no system text", "SizeofResource", 0x7654321, "SizeofResource: (error 0x7654321)"},
    {"letters in hex without text", "", 255, "(error 0xff)"},
};
INSTANTIATE_TEST_SUITE_P(Codes, Win32ExceptionTest, testing::ValuesIn(kExceptions),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(Win32ExceptionTest, RecordsTheLastErrorAtConstruction) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const Win32Exception e("FindResourceEx");
  // Changes the thread's last error after construction: an exception that read it only when asked
  // would report access denied instead of code 2.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(e.Code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(e.what(), "FindResourceEx: (error 0x2) The file or object was not found.\r\n");
}

TEST(CloseHandleIfNotNullTest, ClosesARealHandleAndIgnoresNull) {
  // Passing null has nothing to compare; the call only has to return.
  kolva::win32::CloseHandleIfNotNull(nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  kolva::win32::CloseHandleIfNotNull(event);
  // A second close must fail, which proves that the helper closed the handle. This works because
  // no handle is created in between that could reuse its value.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
