// Type libraries read from files (a module's resource is read by the device-list server's tests)
// and their registration under TypeLib, machine-wide and for the current user.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/type_library_resource.h"
#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace {

// The three ids differ in their last byte only. kVersionKey spells this one out as text, so the
// two must change together.
constexpr GUID kLibrary = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kInterface = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
constexpr GUID kClass = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// The version in a TypeLib key is hexadecimal: major 2 and minor 10 from Sample() give "2.a", not
// "2.10".
constexpr const char16_t* kVersionKey = u"TypeLib\\{1C0FFEE0-1234-4321-8000-000000000001}\\2.a";

// The valid library that every test starts from. Its three types cover an interface with an id and
// a version, a class, and a record whose id is GUID_NULL; the tests rely on this order, as the bad
// files spoil types[0] and types[1].
platform::TypeLibraryDescription Sample() {
  return {u"SampleLib",
          kLibrary,
          2,
          10,
          0x409,
          SYS_WIN64,
          LIBFLAG_FHIDDEN,
          {{TKIND_INTERFACE, kInterface, u"ISample", 1, 2, TYPEFLAG_FOLEAUTOMATION},
           {TKIND_COCLASS, kClass, u"Sample", 0, 0, TYPEFLAG_FCANCREATE},
           {TKIND_RECORD, GUID_NULL, u"_SampleRecord"}}};
}

std::u16string WriteFile(const std::vector<BYTE>& bytes, const char* name = "sample.tlb") {
  const std::string path = platform::SystemRoot() + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is given to a loader. A second call with the same name replaces the earlier file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return platform::Utf8ToUtf16(path);
}

// The default value of the key at `path`. Any failure, be it a missing key, a value that is not
// REG_SZ or a text too long for the buffer, reads as "<absent>".
std::string ReadText(HKEY root, const std::u16string& path) {
  char16_t text[512] = {};
  // The size is in bytes and leaves out the last char16_t, which stays zero from the initializer,
  // so the text is terminated whatever is read.
  DWORD size = sizeof text - sizeof(char16_t);
  if (RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return "<absent>";
  }
  return platform::Utf16ToUtf8(text);
}

TEST(TypeLibrary, AFileReadsBackAsItsIdentityAndTypes) {
  ITypeLib* library = nullptr;
  // REGKIND_NONE loads without registering, so this test leaves the registry alone.
  ASSERT_EQ(LoadTypeLibEx(WriteFile(platform::BuildTypeLibrary(Sample())).c_str(), REGKIND_NONE,
                          &library),
            S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, kLibrary));
  EXPECT_EQ(attributes->wMajorVerNum, 2);
  EXPECT_EQ(attributes->wMinorVerNum, 10);
  EXPECT_EQ(attributes->lcid, 0x409u);
  EXPECT_EQ(attributes->syskind, SYS_WIN64);
  EXPECT_EQ(attributes->wLibFlags, LIBFLAG_FHIDDEN);
  // The attributes belong to the library that gave them, so they go back to it before its last
  // Release; the type's attributes below follow the same rule with `info`.
  library->ReleaseTLibAttr(attributes);

  ASSERT_EQ(library->GetTypeInfoCount(), 3u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(kInterface, &info), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->typekind, TKIND_INTERFACE);
  EXPECT_EQ(type->wMajorVerNum, 1);
  EXPECT_EQ(type->wMinorVerNum, 2);
  EXPECT_EQ(type->wTypeFlags, TYPEFLAG_FOLEAUTOMATION);
  info->ReleaseTypeAttr(type);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"ISample");
  SysFreeString(name);
  info->Release();
  EXPECT_EQ(library->GetTypeInfoOfGuid(GUID_NULL, &info), TYPE_E_ELEMENTNOTFOUND)
      << "a record without an id is not found by GUID_NULL";
  // Three types have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(library->GetTypeInfo(3, &info), TYPE_E_ELEMENTNOTFOUND);
  library->Release();
}

// Files that are no type library, or not a sound one, are refused with the reason.
struct BadFile {
  const char* name;
  // Either changes the description and leaves the bytes empty, for the test to build the file from
  // it, or fills the bytes itself with a file damaged after building.
  void (*spoil)(platform::TypeLibraryDescription&, std::vector<BYTE>&);
  HRESULT result;
};

class TypeLibraryBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(TypeLibraryBadFile, IsRefused) {
  platform::TypeLibraryDescription description = Sample();
  std::vector<BYTE> bytes;
  GetParam().spoil(description, bytes);
  // Empty bytes mean that `spoil` worked on the description, so the file is well formed and only
  // its content is wrong.
  if (bytes.empty()) bytes = platform::BuildTypeLibrary(description);
  // A value that is not null and is never dereferenced: the check for nullptr below then proves
  // that the failed load cleared the pointer.
  ITypeLib* library = reinterpret_cast<ITypeLib*>(0x1);
  EXPECT_EQ(LoadTypeLibEx(WriteFile(bytes).c_str(), REGKIND_NONE, &library), GetParam().result);
  EXPECT_EQ(library, nullptr);
}

// A file of another form or format version is TYPE_E_UNSUPFORMAT; one of the right form whose
// length or content does not hold together is TYPE_E_INVDATAREAD.
INSTANTIATE_TEST_SUITE_P(
    Files, TypeLibraryBadFile,
    testing::Values(
        BadFile{"OtherForm",
                [](auto&, std::vector<BYTE>& b) { b = {'M', 'Z', 0x90, 0, 3, 0, 0, 0}; },
                TYPE_E_UNSUPFORMAT},
        BadFile{"LaterFormatVersion",
                [](auto& d, std::vector<BYTE>& b) {
                  b = platform::BuildTypeLibrary(d);
                  // Only this byte differs from a file that loads, so the refusal comes from it
                  // alone.
                  b[4] = 2;
                },
                TYPE_E_UNSUPFORMAT},
        BadFile{"CutShort",
                [](auto& d, std::vector<BYTE>& b) {
                  b = platform::BuildTypeLibrary(d);
                  // The file now ends inside its data, while its start is still intact.
                  b.erase(b.end() - 6, b.end());
                },
                TYPE_E_INVDATAREAD},
        BadFile{"TrailingBytes",
                [](auto& d, std::vector<BYTE>& b) {
                  b = platform::BuildTypeLibrary(d);
                  // One byte too many is enough: the reader must use up the whole file.
                  b.push_back(0);
                },
                TYPE_E_INVDATAREAD},
        BadFile{"NoLibraryId", [](auto& d, std::vector<BYTE>&) { d.libid = GUID_NULL; },
                TYPE_E_INVDATAREAD},
        BadFile{"UnknownPlatform", [](auto& d, std::vector<BYTE>&) { d.syskind = SYS_MAC; },
                TYPE_E_INVDATAREAD},
        BadFile{"InterfaceWithoutId",
                [](auto& d, std::vector<BYTE>&) { d.types[0].guid = GUID_NULL; },
                TYPE_E_INVDATAREAD},
        BadFile{"TwoTypesOfOneId",
                [](auto& d, std::vector<BYTE>&) { d.types[1].guid = kInterface; },
                TYPE_E_INVDATAREAD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypeLibrary, NothingToLoadIsCantLoadLibrary) {
  ITypeLib* library = nullptr;
  const std::u16string missing = platform::Utf8ToUtf16(platform::SystemRoot() + "/none.tlb");
  // A path with no file behind it differs from a null path, which is a bad argument and not a
  // failed load.
  EXPECT_EQ(LoadTypeLibEx(missing.c_str(), REGKIND_NONE, &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLibEx(nullptr, REGKIND_NONE, &library), E_INVALIDARG);
}

// Registration writes the version key afresh where it is asked to, and unregistration takes the
// library's key with its last version only.
TEST(TypeLibrary, RegistersForTheMachineOrTheUserAndUnregistersTheVersion) {
  const std::u16string file = WriteFile(platform::BuildTypeLibrary(Sample()));
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLibEx(file.c_str(), REGKIND_NONE, &library), S_OK);
  // The test never creates this path: registration stores the text it is given, not the place the
  // library was loaded from. The strings are not const because RegisterTypeLibForUser is given
  // writable pointers through data().
  std::u16string module = u"/opt/sample/libsample.so";
  std::u16string help = u"/opt/sample/help";
  ASSERT_EQ(RegisterTypeLib(library, module.c_str(), nullptr), S_OK);
  ASSERT_EQ(RegisterTypeLibForUser(library, module.data(), help.data()), S_OK);
  // The registry entries do not depend on the object, so everything below is checked after it is
  // gone.
  library->Release();

  const std::u16string machine = std::u16string(u"SOFTWARE\\Classes\\") + kVersionKey;
  const std::u16string user = std::u16string(u"Software\\Classes\\") + kVersionKey;
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine), "SampleLib");
  // The locale subkey is hexadecimal without a prefix, so lcid 0x409 becomes "409"; SYS_WIN64
  // becomes "win64".
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine + u"\\409\\win64"), "/opt/sample/libsample.so");
  // LIBFLAG_FHIDDEN is 4, written as text.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine + u"\\FLAGS"), "4");
  // The machine's registration was given a null help directory, so no HELPDIR is written; the
  // user's was given one.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine + u"\\HELPDIR"), "<absent>");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, user + u"\\409\\win64"), "/opt/sample/libsample.so");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, user + u"\\HELPDIR"), "/opt/sample/help");

  // The user's goes alone; another version of the library keeps the library's key.
  EXPECT_EQ(UnRegisterTypeLibForUser(kLibrary, 2, 10, 0x409, SYS_WIN64), S_OK);
  HKEY key = nullptr;
  // 2.a was the user's only version, so the key of the whole library has gone with it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          u"Software\\Classes\\TypeLib\\{1C0FFEE0-1234-4321-8000-000000000001}", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine), "SampleLib") << "the machine's stays";
  const std::u16string other =
      u"SOFTWARE\\Classes\\TypeLib\\{1C0FFEE0-1234-4321-8000-000000000001}";
  // An empty 1.0 key stands in for a second version, so that removing 2.a must leave the library's
  // key in place.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (other + u"\\1.0").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(UnRegisterTypeLib(kLibrary, 2, 10, 0x409, SYS_WIN64), S_OK);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, machine), "<absent>");
  // Opening 1.0 proves both that it survived and that the library's key above it did.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (other + u"\\1.0").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(UnRegisterTypeLib(kLibrary, 2, 10, 0x409, SYS_WIN64), S_OK)
      << "nothing left to remove is no failure";
}

}  // namespace
