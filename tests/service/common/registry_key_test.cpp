// Typed value reads of kolva::win32::RegistryKey, opening under a root, and loading a library by
// path: every failure is a Win32Exception with the call's name and the code it returned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/win32/errors.h"
#include "service/common/win32_helpers.h"
#include "service/common/win32_registry.h"

namespace {

using kolva::win32::Module;
using kolva::win32::RegistryKey;
using kolva::win32::Win32Exception;

// Writes registry values with the raw API and reads them back through RegistryKey. SetUp stores
// one value per case under a single key and only then opens it, and the string and DWORD tests
// check which types and sizes each read accepts. The remaining tests cover a key without subkeys,
// an absent key and a library that cannot be loaded.
constexpr const char16_t* kPath = u"Software\\KolvaTest\\Values";

// Creates the key if needed, so the first call makes the path. The size is in bytes and is stored
// as given, with a terminator only if the caller counts it. A failed ASSERT leaves just this
// function: SetUp carries on, but the test is marked as failed.
void Put(const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryKeyValues : public ::testing::Test {
 protected:
  void SetUp() override {
    const char16_t text[] = u"C:\\m.dll";
    // sizeof counts the terminator: 9 units, 18 bytes.
    Put(u"sz", REG_SZ, text, sizeof text);
    const char16_t twoParts[] = {u'a', u'b', 0, u'c', u'd'};
    Put(u"sz_inner_nul", REG_SZ, twoParts, sizeof twoParts);
    // Four bytes without a NUL: the read has to stop at the stored size and still give xy.
    const char16_t unterminated[] = {u'x', u'y'};
    Put(u"sz_unterminated", REG_SZ, unterminated, sizeof unterminated);
    // Zero bytes, not even a terminator, must read as an empty string and not as a failure.
    Put(u"sz_empty", REG_SZ, nullptr, 0);
    Put(u"expand", REG_EXPAND_SZ, text, sizeof text);
    const uint32_t dword = 0x12345678;
    Put(u"dword", REG_DWORD, &dword, sizeof dword);
    // The same four bytes as the DWORD above under another type, so both reads must give the same
    // number.
    Put(u"bin4", REG_BINARY, &dword, sizeof dword);
    const uint8_t bin3[] = {1, 2, 3};
    Put(u"bin3", REG_BINARY, bin3, sizeof bin3);
    // Has to follow the writes: opened this way, a missing key throws, as the test of the absent
    // key shows.
    key_ = RegistryKey(HKEY_LOCAL_MACHINE, kPath, false, true);
  }
  RegistryKey key_;
};

struct StringCase {
  const char16_t* name;
  const char16_t* text;  // null: the read throws
  uint32_t code;
};

// A value of the wrong type reports the same code as a missing one, so a caller cannot tell them
// apart by the exception. REG_EXPAND_SZ counts as wrong even though it holds text.
TEST_F(RegistryKeyValues, StringReadsTakeOnlyRegSzUpToTheFirstNul) {
  const StringCase cases[] = {
      {u"sz", u"C:\\m.dll", 0},
      {u"sz_inner_nul", u"ab", 0},
      {u"sz_unterminated", u"xy", 0},
      {u"sz_empty", u"", 0},
      {u"expand", nullptr, ERROR_FILE_NOT_FOUND},
      {u"dword", nullptr, ERROR_FILE_NOT_FOUND},
      {u"missing", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const StringCase& c : cases) {
    // Narrows each UTF-16 unit to a char, which is lossless for these ASCII names.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    if (c.text != nullptr) {
      EXPECT_EQ(key_.QueryString(c.name), std::u16string(c.text));
      continue;
    }
    try {
      key_.QueryString(c.name);
      ADD_FAILURE() << "no exception";
    } catch (const Win32Exception& e) {
      EXPECT_EQ(e.ApiName(), "RegQueryValueEx");
      EXPECT_EQ(e.Code(), c.code);
    }
  }
}

TEST_F(RegistryKeyValues, DwordReadsAcceptFourBytesOfDwordOrBinaryOnly) {
  EXPECT_EQ(key_.QueryDword(u"dword"), 0x12345678u);
  EXPECT_EQ(key_.QueryDword(u"bin4"), 0x12345678u);
  // One value of the wrong type, one of an accepted type but a byte short, and one that does not
  // exist.
  for (const char16_t* name : {u"sz", u"bin3", u"missing"}) {
    try {
      key_.QueryDword(name);
      ADD_FAILURE() << "no exception";
    } catch (const Win32Exception& e) {
      EXPECT_EQ(e.ApiName(), "RegQueryValueEx");
      EXPECT_NE(e.Code(), 0u);
    }
  }
  DWORD type = 0;
  // The untyped read returns the very bytes that QueryDword refuses and reports their type through
  // the pointer.
  const std::vector<uint8_t> bytes = key_.QueryValue(u"bin3", &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(RegistryKeyValues, KeyWithoutSubkeysListsNothingAndMissingKeyFailsToOpen) {
  // Iteration covers subkeys only: the values stored by SetUp do not show up.
  EXPECT_TRUE(key_.begin(KEY_READ) == key_.end());
  try {
    RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\KolvaTest\\Absent", false, true);
    ADD_FAILURE() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.ApiName(), "RegOpenKeyEx");
    EXPECT_EQ(e.Code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  }
}

TEST(ModuleLoad, MissingLibraryNamesThePathAndTheSystemError) {
  const std::u16string path = u"/nonexistent/folder/advanced.dll";
  try {
    Module module(path);
    ADD_FAILURE() << "loaded";
  } catch (const Win32Exception& e) {
    // The path is part of the call name, so it appears in what() too, ahead of the code 126,
    // printed as 0x7e.
    EXPECT_EQ(e.ApiName(), "LoadLibrary: /nonexistent/folder/advanced.dll");
    EXPECT_EQ(e.Code(), static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(
        std::string(e.what()).find("LoadLibrary: /nonexistent/folder/advanced.dll: (error 0x7e)"),
        std::string::npos);
  }
}

}  // namespace
