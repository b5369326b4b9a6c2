/*
 * Exercises the registry functions of winreg.h through their public calls, from creating and
 * opening keys to values, enumeration, the 32-bit and 64-bit views and deletion. Most tests create
 * a key with the helpers below, act on it through the API and compare the returned status and
 * sizes with exact expected ones. Two parameterized suites store a typed value and read it back,
 * one with RegQueryValueExW and one with RegGetValueW. The registry in use follows the
 * TESSAVIEW_ROOT environment variable, which has to be set before the tests run. Tests in the
 * process share that variable, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"

namespace {

// Has the type the registry functions return, so the EXPECT_EQ macros compare two values of the
// same type.
constexpr LSTATUS kOk = ERROR_SUCCESS;

// An open key closed at the end of the scope.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  // A failed open leaves the handle null, and then there is nothing to close.
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  // A copy would close the same handle a second time, so a Key has exactly one owner.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return h_; }
  // The API writes the new handle through this pointer, and the destructor closes whichever handle
  // is there last.
  HKEY* out() { return &h_; }

 private:
  HKEY h_ = nullptr;
};

// Makes the missing keys along the path as well, and asks for full access unless a test narrows
// it. The disposition is optional and tells a new key from one that was already there.
LSTATUS Create(HKEY root, const char16_t* path, Key& key, REGSAM sam = KEY_ALL_ACCESS,
               DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, key.out(),
                         disposition);
}

// Read access is the default, so a test that writes through an opened key has to ask for more.
LSTATUS Open(HKEY root, const char16_t* path, Key& key, REGSAM sam = KEY_READ) {
  return RegOpenKeyExW(root, path, 0, sam, key.out());
}

LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  // A string_view need not end in a null, so the text is copied into a string whose c_str() does.
  std::u16string data(text);
  // The size is in bytes and counts the terminator: "text" is (4 + 1) * 2 = 10 bytes.
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

// Returns the text up to the first null. Any failure, including a value larger than the 512-byte
// buffer, gives "<missing>", so a comparison fails with readable output instead of stopping the
// test.
std::u16string ReadString(HKEY key, const char16_t* name) {
  // The zero fill ends the text even when a short value was stored without its terminator.
  WCHAR buffer[256] = {};
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != kOk) {
    return u"<missing>";
  }
  return std::u16string(buffer);
}

// Relies on the key being absent at the start, since the first call has to report a new key and
// the second an existing one.
TEST(RegistryKeys, CreateThenOpenReportsDisposition) {
  Key created;
  DWORD disposition = 0;
  ASSERT_EQ(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\Test", created, KEY_ALL_ACCESS, &disposition),
      kOk);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key again;
  ASSERT_EQ(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\Test", again, KEY_ALL_ACCESS, &disposition),
      kOk);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Key opened;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\Test", opened), kOk);
  EXPECT_NE(opened.get(), nullptr);
}

// Looks keys and values up in a different case, then enumerates the parent to show that the
// spelling given at creation is what is stored.
TEST(RegistryKeys, NamesAreCaseInsensitiveAndKeepTheirCase) {
  Key created;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase\\Child", created), kOk);
  ASSERT_EQ(SetString(created.get(), u"ValueName", u"text"), kOk);
  Key opened;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\MIXEDCASE\\child", opened), kOk);
  EXPECT_EQ(ReadString(opened.get(), u"VALUENAME"), u"text");

  Key parent;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase", parent), kOk);
  WCHAR name[32];
  // The count goes in as the buffer's capacity in characters and comes back as the name's length
  // without the terminator, here 5 for "Child".
  DWORD count = 32;
  ASSERT_EQ(RegEnumKeyExW(parent.get(), 0, name, &count, nullptr, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(std::u16string(name, count), u"Child");
}

TEST(RegistryKeys, UnknownKeyIsFileNotFound) {
  Key key;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody\\Here", key), ERROR_FILE_NOT_FOUND);
  // The handle stays null after a failed open, which is what lets the destructor of Key skip the
  // close.
  EXPECT_EQ(key.get(), nullptr);
  WCHAR buffer[8];
  DWORD size = sizeof(buffer);
  // A missing key gives the same error as a missing value, so a caller cannot tell the two apart
  // by the status.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", u"x", RRF_RT_ANY, nullptr, buffer,
                         &size),
            ERROR_FILE_NOT_FOUND);
}

// Switches the root directory while the process runs and expects predefined keys to lead to the
// new registry at once, then back to the old one with its contents intact.
TEST(RegistryKeys, EachSystemRootHasItsOwnRegistry) {
  Key first;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstRoot", first), kOk);
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable. The variable must be set, as a string cannot be built from null.
  const std::string original = std::getenv("TESSAVIEW_ROOT");
  // A root directory that does not exist yet is made.
  setenv("TESSAVIEW_ROOT", (original + "/nested/root").c_str(), 1);
  Key key;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstRoot", key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\SecondRoot", key), kOk);
  // Restores the root for the checks below and for the tests that run afterwards.
  setenv("TESSAVIEW_ROOT", original.c_str(), 1);
  Key back;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstRoot", back), kOk);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\SecondRoot", back), ERROR_FILE_NOT_FOUND);
}

// Covers the separate errors for bad handles, missing output pointers and malformed paths. A
// leading or doubled backslash is a bad path, while a single trailing one is accepted.
TEST(RegistryKeys, BadHandlesAndArguments) {
  Key key;
  EXPECT_EQ(Open(nullptr, u"SOFTWARE", key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Open(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x12345)), u"SOFTWARE", key),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Classes", key), ERROR_BAD_PATHNAME);
  // A key name may have at most 255 characters, so 256 is the first length to be refused.
  std::u16string tooLong(256, u'a');
  EXPECT_EQ(Create(HKEY_CURRENT_USER, tooLong.c_str(), key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\", key), kOk);  // trailing backslash

  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &closed), kOk);
  ASSERT_EQ(RegCloseKey(closed), kOk);
  // No key is opened between the close and these two calls, so the old handle value has not been
  // handed out again and must be refused by both.
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(closed, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), kOk);  // predefined keys stay usable
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", key), kOk);
}

// Opens one key through three handles with different rights. The rights belong to the handle, not
// to the key, so the same operation succeeds through one handle and is denied through another.
TEST(RegistryKeys, AccessRightsOfTheHandleAreChecked) {
  Key writable;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", writable), kOk);
  ASSERT_EQ(SetDword(writable.get(), u"v", 1), kOk);

  Key readOnly;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", readOnly, KEY_READ), kOk);
  // KEY_READ has no right to set values, and deleting a value needs that same right. Creating a
  // subkey needs a right of its own, which KEY_READ lacks too.
  EXPECT_EQ(SetDword(readOnly.get(), u"v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly.get(), u"v"), ERROR_ACCESS_DENIED);
  Key child;
  EXPECT_EQ(Create(readOnly.get(), u"Child", child), ERROR_ACCESS_DENIED);

  Key writeOnly;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", writeOnly, KEY_WRITE), kOk);
  DWORD size = 0;
  // Even asking only for the size counts as reading, so a handle opened with KEY_WRITE is refused.
  EXPECT_EQ(RegQueryValueExW(writeOnly.get(), u"v", nullptr, nullptr, nullptr, &size),
            ERROR_ACCESS_DENIED);
  WCHAR name[8];
  DWORD count = 8;
  EXPECT_EQ(RegEnumKeyExW(writeOnly.get(), 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  DWORD value = 0;
  size = sizeof(value);
  ASSERT_EQ(RegQueryValueExW(readOnly.get(), u"v", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size),
            kOk);
  // Still 1, which shows that the denied write of 2 changed nothing.
  EXPECT_EQ(value, 1u);

  EXPECT_EQ(RegDeleteTreeW(readOnly.get(), nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(writable.get(), nullptr), kOk);  // KEY_ALL_ACCESS holds DELETE
}

// Deleting a key by its path leaves open handles to it in place, but using them reports
// ERROR_KEY_DELETED. That differs from ERROR_INVALID_HANDLE, which is for handles that are closed
// or were never opened.
TEST(RegistryKeys, HandleOfADeletedKeyFails) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Doomed", key), kOk);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Doomed"), kOk);
  EXPECT_EQ(SetDword(key.get(), u"v", 1), ERROR_KEY_DELETED);
  DWORD subKeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  // A new key of the same name is another key.
  Key again;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Doomed", again), kOk);
  // The old handle stays tied to the deleted key and does not pick up the new one through the
  // shared path.
  EXPECT_EQ(SetDword(key.get(), u"v", 1), ERROR_KEY_DELETED);
}

// One case of the round trip. The bytes are stored exactly as given, and the label becomes the
// test's name.
struct TypedValue {
  const char* label;
  DWORD type;
  std::vector<BYTE> data;
};

// Gives the bytes of the text, by default with a terminator that comes from the zero fill. "Hello"
// becomes (5 + 1) * 2 = 12 bytes, or 10 when terminated is false. The text may hold nulls, because
// its length comes from the view.
std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminated = true) {
  std::vector<BYTE> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

// GoogleTest finds this by the argument's type and prints the label instead of a dump of the raw
// bytes.
void PrintTo(const TypedValue& v, std::ostream* os) { *os << v.label; }

class RegistryValueTypes : public testing::TestWithParam<TypedValue> {};

// Each case writes the same value name, so a type left by an earlier case must be replaced along
// with the data. The value is then read three ways: for its size alone, into a buffer one byte
// short, and into one with room to spare.
TEST_P(RegistryValueTypes, RoundTripWithSizes) {
  const auto& v = GetParam();
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types", key), kOk);
  ASSERT_EQ(RegSetValueExW(key.get(), u"value", 0, v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size())),
            kOk);

  // Size only.
  DWORD type = 0;
  // With a null buffer the incoming size does not matter: the call succeeds and fills in the size
  // needed.
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"value", nullptr, &type, nullptr, &size), kOk);
  EXPECT_EQ(type, v.type);
  EXPECT_EQ(size, v.data.size());

  // Too small: the size needed comes back, the buffer stays untouched.
  if (!v.data.empty()) {
    // One byte short is the tightest failing case: 11 bytes for the 12 of "Hello". An empty value
    // has no smaller buffer, hence the condition around this block.
    std::vector<BYTE> small(v.data.size() - 1, 0xCD);
    size = static_cast<DWORD>(small.size());
    EXPECT_EQ(RegQueryValueExW(key.get(), u"value", nullptr, &type, small.data(), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, v.data.size());
  }

  // The 8 spare bytes make sure the returned size is that of the data and not of the buffer. The
  // 0xCD fill makes a byte that was not written differ from the zeros in the expected data.
  std::vector<BYTE> out(v.data.size() + 8, 0xCD);
  size = static_cast<DWORD>(out.size());
  ASSERT_EQ(RegQueryValueExW(key.get(), u"value", nullptr, &type, out.data(), &size), kOk);
  ASSERT_EQ(size, v.data.size());
  out.resize(size);
  EXPECT_EQ(out, v.data);
}

// Named constants, because the cases below copy the bytes from their addresses. The bytes are in
// the machine's own order, 78 56 34 12 for this one on a little-endian machine.
const DWORD kDword = 0x12345678;
const ULONGLONG kQword = 0x0102030405060708ULL;

// The multi_sz text needs an explicit length of 5, since a view built from the literal alone would
// stop at its first null. Utf16Bytes adds the closing null, which gives 6 characters or 12 bytes.
// Labels serve as test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryValueTypes,
    testing::Values(TypedValue{"sz", REG_SZ, Utf16Bytes(u"Hello")},
                    TypedValue{"expand_sz", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%\\x")},
                    TypedValue{"multi_sz", REG_MULTI_SZ,
                               Utf16Bytes(std::u16string_view(u"a\0bc\0", 5))},
                    TypedValue{"dword", REG_DWORD,
                               std::vector<BYTE>(reinterpret_cast<const BYTE*>(&kDword),
                                                 reinterpret_cast<const BYTE*>(&kDword) + 4)},
                    TypedValue{"qword", REG_QWORD,
                               std::vector<BYTE>(reinterpret_cast<const BYTE*>(&kQword),
                                                 reinterpret_cast<const BYTE*>(&kQword) + 8)},
                    TypedValue{"binary", REG_BINARY, {0, 1, 2, 0xFF, 0}},
                    TypedValue{"empty_binary", REG_BINARY, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Follows the unnamed value and a named one through overwriting and deletion, with the name
// spelled in different cases.
TEST(RegistryValues, DefaultValueOverwriteAndDelete) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values", key), kOk);
  ASSERT_EQ(SetString(key.get(), nullptr, u"default"), kOk);
  // A null name and an empty name mean the same default value.
  EXPECT_EQ(ReadString(key.get(), u""), u"default");
  ASSERT_EQ(SetString(key.get(), u"name", u"one"), kOk);
  // Replaces the value "name" instead of adding a second one, as the names differ only in case.
  ASSERT_EQ(SetString(key.get(), u"NAME", u"two"), kOk);
  EXPECT_EQ(ReadString(key.get(), u"name"), u"two");

  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"absent", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"Name"), kOk);
  // The delete above, spelled "Name", removed the one value there was, so nothing is left under
  // any spelling.
  EXPECT_EQ(RegDeleteValueW(key.get(), u"name"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"name", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  BYTE data[4];
  // A buffer without a size is refused, since the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"", nullptr, nullptr, data, nullptr),
            ERROR_INVALID_PARAMETER);
  // Null data is refused when the size says there are bytes to read.
  EXPECT_EQ(RegSetValueExW(key.get(), u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// One stored value, the flags it is read with, and what should come back. typeOut and out are
// compared only when result is success, so failing cases fill them with 0 and an empty list.
struct GetValueCase {
  const char* label;
  DWORD type;
  std::vector<BYTE> stored;
  DWORD flags;
  LSTATUS result;
  DWORD typeOut;
  std::vector<BYTE> out;
};

void PrintTo(const GetValueCase& c, std::ostream* os) { *os << c.label; }

class RegistryGetValue : public testing::TestWithParam<GetValueCase> {};

// Reads the value twice, first by root and path for the size alone, then through the open key with
// a null subkey into a buffer. Both ways have to give the same status.
TEST_P(RegistryGetValue, RestrictsAndShapes) {
  const auto& c = GetParam();
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\GetValue", key), kOk);
  ASSERT_EQ(RegSetValueExW(key.get(), u"v", 0, c.type, c.stored.data(),
                           static_cast<DWORD>(c.stored.size())),
            kOk);
  // Matches none of the expected types, so a type that is never written cannot pass by chance.
  DWORD type = 0xFFFF;
  DWORD size = 0;
  LSTATUS sizeResult =
      RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\GetValue", u"v", c.flags, &type, nullptr, &size);
  // The type restrictions apply without a buffer too, so a caller learns of a mismatch when it
  // asks for the size.
  EXPECT_EQ(sizeResult, c.result);
  // Larger than the result of every case, so ERROR_MORE_DATA cannot hide the status under test.
  std::vector<BYTE> out(64, 0xCD);
  size = static_cast<DWORD>(out.size());
  ASSERT_EQ(RegGetValueW(key.get(), nullptr, u"v", c.flags, &type, out.data(), &size), c.result);
  if (c.result == kOk) {
    EXPECT_EQ(type, c.typeOut);
    // Cuts off the unused fill, which makes the comparison check the returned size as well as the
    // bytes.
    out.resize(size);
    EXPECT_EQ(out, c.out);
  }
}

// Gives the four bytes in the machine's own order, so Dword(7) is 7, 0, 0, 0 on a little-endian
// machine.
std::vector<BYTE> Dword(DWORD v) {
  return std::vector<BYTE>(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4);
}

// RRF_RT_DWORD also admits binary data of exactly 4 bytes and still reports REG_BINARY. A size of
// 3 is a data mismatch, whereas a type outside the flags is unsupported. Missing terminators are
// added: "ab" stored as 4 bytes comes back as 6, and the multi-string stored as 6 bytes comes back
// as 8 with its second null. Expansion turns the type into REG_SZ and leaves unknown variables as
// written, while RRF_NOEXPAND keeps both text and type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryGetValue,
    testing::Values(
        GetValueCase{"dword", REG_DWORD, Dword(7), RRF_RT_DWORD, kOk, REG_DWORD, Dword(7)},
        GetValueCase{"binary4_as_dword",
                     REG_BINARY,
                     {1, 0, 0, 0},
                     RRF_RT_DWORD,
                     kOk,
                     REG_BINARY,
                     {1, 0, 0, 0}},
        GetValueCase{"binary3_as_dword",
                     REG_BINARY,
                     {1, 0, 0},
                     RRF_RT_DWORD,
                     ERROR_DATATYPE_MISMATCH,
                     0,
                     {}},
        GetValueCase{
            "short_dword", REG_DWORD, {1, 0}, RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
        GetValueCase{
            "sz_as_dword", REG_SZ, Utf16Bytes(u"7"), RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
        GetValueCase{
            "dword_as_sz", REG_DWORD, Dword(7), RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, {}},
        GetValueCase{"sz_terminated", REG_SZ, Utf16Bytes(u"ab", false), RRF_RT_REG_SZ, kOk, REG_SZ,
                     Utf16Bytes(u"ab")},
        GetValueCase{"multi_sz_terminated", REG_MULTI_SZ, Utf16Bytes(u"ab"), RRF_RT_REG_MULTI_SZ,
                     kOk, REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"ab\0", 3))},
        GetValueCase{"expand_sz_expanded", REG_EXPAND_SZ, Utf16Bytes(u"<%TS_REG_TEST%>"),
                     RRF_RT_REG_SZ, kOk, REG_SZ, Utf16Bytes(u"<42>")},
        GetValueCase{"expand_sz_unknown_variable", REG_EXPAND_SZ, Utf16Bytes(u"%TS_NO_SUCH%x"),
                     RRF_RT_REG_SZ, kOk, REG_SZ, Utf16Bytes(u"%TS_NO_SUCH%x")},
        GetValueCase{"expand_sz_kept", REG_EXPAND_SZ, Utf16Bytes(u"%TS_REG_TEST%"),
                     RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, kOk, REG_EXPAND_SZ,
                     Utf16Bytes(u"%TS_REG_TEST%")},
        GetValueCase{"expand_sz_not_sz",
                     REG_EXPAND_SZ,
                     Utf16Bytes(u"x"),
                     RRF_RT_REG_SZ | RRF_NOEXPAND,
                     ERROR_UNSUPPORTED_TYPE,
                     0,
                     {}},
        GetValueCase{"any", REG_BINARY, {9}, RRF_RT_ANY, kOk, REG_BINARY, {9}}),
    [](const auto& info) { return std::string(info.param.label); });

// Supplies the variable that the expansion cases expect to become 42. An environment's SetUp runs
// before the first test.
class RegistryGetValueEnv : public testing::Environment {
 public:
  void SetUp() override { setenv("TS_REG_TEST", "42", 1); }
};
// The initializer registers the environment before main runs. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new RegistryGetValueEnv);

TEST(RegistryValues, GetValueSizesAndFlags) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\GetValueSizes", key), kOk);
  ASSERT_EQ(SetString(key.get(), u"s", u"abcdef"), kOk);
  WCHAR small[3];
  // Room for 3 characters, or 6 bytes, while "abcdef" with its terminator needs (6 + 1) * 2 = 14.
  // The size reported is the full need, not the part that would fit.
  DWORD size = sizeof(small);
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, u"s", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr,
                         small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(small[0], 0);  // zeroed on failure
  size = 0;
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, u"s", 0, nullptr, nullptr, &size),
            ERROR_INVALID_PARAMETER);  // no type allowed at all
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, u"s", RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &size),
            ERROR_INVALID_PARAMETER);  // expansion would change the type
}

// Lists the subkey names of key.
std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> names;
  // Counts up until the registry reports no more items, so the number of subkeys need not be known
  // beforehand.
  for (DWORD i = 0;; ++i) {
    // Holds the longest key name, 255 characters, and its terminator. The count is set again on
    // each pass because the call overwrites it with the name's length.
    WCHAR name[256];
    DWORD count = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves the loop, which might otherwise never end.
    EXPECT_EQ(rc, kOk);
    if (rc != kOk) break;
    names.emplace_back(name, count);
  }
  return names;
}

TEST(RegistryEnumeration, SubKeysInNameOrderValuesInSetOrder) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum", key), kOk);
  // Created out of order, so that the sorted result cannot simply be the order of creation.
  for (const char16_t* name : {u"charlie", u"Alpha", u"bravo"}) {
    Key child;
    ASSERT_EQ(Create(key.get(), name, child), kOk);
  }
  EXPECT_EQ(SubKeys(key.get()), (std::vector<std::u16string>{u"Alpha", u"bravo", u"charlie"}));

  ASSERT_EQ(SetDword(key.get(), u"zeta", 1), kOk);
  ASSERT_EQ(SetString(key.get(), u"Alpha", u"x"), kOk);
  ASSERT_EQ(SetDword(key.get(), u"zeta", 2), kOk);  // keeps its place
  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    // The capacities are in and out parameters, so they start afresh for every value.
    DWORD count = 64;
    DWORD type = 0;
    BYTE data[64];
    DWORD size = sizeof(data);
    LSTATUS rc = RegEnumValueW(key.get(), i, name, &count, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, kOk);
    values.emplace_back(name, count);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Alpha"}));

  // A name that does not fit: ERROR_MORE_DATA with the characters needed.
  WCHAR name[3];
  DWORD count = 3;
  EXPECT_EQ(RegEnumKeyExW(key.get(), 2, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Index 2 is "charlie", whose 7 characters and terminator make 8. A successful call would count
  // the name without the terminator.
  EXPECT_EQ(count, 8u);
  // The failed call left 8 here, more than the buffer holds, so the real capacity is set again.
  count = 3;
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Index 0 is "zeta", the first value set: 4 characters and a terminator.
  EXPECT_EQ(count, 5u);

  Key empty;
  // Opens the subkey made in the loop above. The parent also has a value called "Alpha", which
  // does not clash, since subkeys and values are named separately.
  ASSERT_EQ(Create(key.get(), u"Alpha", empty), kOk);
  count = 3;
  EXPECT_EQ(RegEnumKeyExW(empty.get(), 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueW(empty.get(), 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

// The lengths let a caller size its buffers before enumerating. Name lengths are in characters
// without a terminator, while the longest value is in bytes.
TEST(RegistryEnumeration, QueryInfoKeyGivesCountsAndLongestNames) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info", key), kOk);
  for (const char16_t* name : {u"a", u"longest", u"mid"}) {
    Key child;
    ASSERT_EQ(Create(key.get(), name, child), kOk);
  }
  ASSERT_EQ(SetString(key.get(), u"value_name", u"0123456789"), kOk);
  ASSERT_EQ(SetDword(key.get(), u"n", 1), kOk);
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxValueName, &maxValue, nullptr, &written),
            kOk);
  EXPECT_EQ(subKeys, 3u);
  // The length of "longest", without a terminator.
  EXPECT_EQ(maxSubKey, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 10u);
  // The ten digits and their terminator take (10 + 1) * 2 = 22 bytes, more than the 4 of the
  // DWORD.
  EXPECT_EQ(maxValue, 22u);
  // A FILETIME counts 100 ns steps from 1601, so the high half is nonzero for any present-day time
  // and zero only if nothing was filled in.
  EXPECT_NE(written.dwHighDateTime, 0u);
}

// Writes a value through the 32-bit view and then looks for it along each route that should, or
// should not, lead to the same key.
TEST(RegistryViews, ThirtyTwoBitViewIsWow6432Node) {
  Key key32;
  // The flag places the key under SOFTWARE\Wow6432Node, though the path does not say so.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\TSSDK", key32,
                   KEY_ALL_ACCESS | KEY_WOW64_32KEY),
            kOk);
  ASSERT_EQ(SetDword(key32.get(), u"NumberThreads", 3), kOk);

  // The 64-bit and the default view do not see it; the explicit path does.
  Key key;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\TSSDK", key, KEY_READ | KEY_WOW64_64KEY),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\TSSDK", key, KEY_READ),
            ERROR_FILE_NOT_FOUND);
  Key explicitPath;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Kolva\\TSSDK", explicitPath), kOk);
  DWORD value = 0, size = sizeof(value);
  EXPECT_EQ(RegGetValueW(explicitPath.get(), nullptr, u"NumberThreads", RRF_RT_DWORD, nullptr,
                         &value, &size),
            kOk);
  EXPECT_EQ(value, 3u);

  // Already-redirected paths and a handle to SOFTWARE are not redirected twice.
  Key viaWow;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Kolva\\TSSDK", viaWow,
                 KEY_READ | KEY_WOW64_32KEY),
            kOk);
  Key software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", software, KEY_READ), kOk);
  Key viaSoftware;
  // SOFTWARE was opened without a view flag, so it is the flag on this call that leads the
  // relative path into Wow6432Node.
  EXPECT_EQ(Open(software.get(), u"Kolva\\TSSDK", viaSoftware, KEY_READ | KEY_WOW64_32KEY), kOk);
  // Cleared so that the 3 read earlier cannot satisfy the check below.
  value = 0;
  size = sizeof(value);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\TSSDK", u"NumberThreads",
                         RRF_RT_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &value, &size),
            kOk);
  EXPECT_EQ(value, 3u);

  // Other roots and SOFTWARE\Classes have one view.
  Key user32;
  ASSERT_EQ(
      Create(HKEY_CURRENT_USER, u"Software\\Shared", user32, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
      kOk);
  Key user64;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Shared", user64, KEY_READ | KEY_WOW64_64KEY), kOk);
  // The two view flags contradict each other, and the call is refused before it matters whether
  // the key exists.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva", key,
                 KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY),
            ERROR_INVALID_PARAMETER);
}

// Treats HKEY_CLASSES_ROOT as a merged view: reads prefer the user's Software\Classes over the
// machine's, while a newly created key goes to the machine's.
TEST(RegistryViews, ClassesRootIsMachineSoftwareClasses) {
  Key clsid;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}", clsid),
            kOk);
  ASSERT_EQ(SetString(clsid.get(), nullptr, u"Camera"), kOk);
  Key viaMachine;
  // The 32-bit flag has no effect here, because SOFTWARE\Classes is shared by both views.
  ASSERT_EQ(
      Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}",
           viaMachine, KEY_READ | KEY_WOW64_32KEY),
      kOk);
  EXPECT_EQ(ReadString(viaMachine.get(), nullptr), u"Camera");

  // A per-user registration of the same class comes first; new keys go to the machine.
  Key user;
  ASSERT_EQ(Create(HKEY_CURRENT_USER,
                   u"Software\\Classes\\CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}", user),
            kOk);
  ASSERT_EQ(SetString(user.get(), nullptr, u"Per user"), kOk);
  Key merged;
  // Both registrations exist by now, so the text read back tells which one was opened.
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}", merged), kOk);
  EXPECT_EQ(ReadString(merged.get(), nullptr), u"Per user");
  Key machineOnly;
  ASSERT_EQ(
      Create(HKEY_CLASSES_ROOT, u"AppID\\{590620BE-78DD-4D53-BF61-2B5754739790}", machineOnly),
      kOk);
  Key check;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE,
                 u"SOFTWARE\\Classes\\AppID\\{590620BE-78DD-4D53-BF61-2B5754739790}", check),
            kOk);
}

// Contrasts RegDeleteKeyW, which removes a single key without children, with RegDeleteTreeW, which
// removes a whole subtree. The keys every registry has survive both.
TEST(RegistryDelete, KeysTreesAndBuiltins) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\A\\B", key), kOk);
  ASSERT_EQ(SetDword(key.get(), u"v", 1), kOk);
  // Refused because A still has the child B.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\Nothing"), ERROR_FILE_NOT_FOUND);
  // A key cannot be deleted through its own handle with a null name. RegDeleteTreeW does accept
  // null, with the meaning tested further down.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_ACCESS_DENIED);
  // With a path, the named key goes along with everything below it, but its parent Tree stays.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\A"), kOk);
  Key gone;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\A", gone), ERROR_FILE_NOT_FOUND);
  Key tree;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree", tree, KEY_ALL_ACCESS), kOk);

  // A null subkey empties the key and keeps it.
  Key child;
  ASSERT_EQ(Create(tree.get(), u"C", child), kOk);
  ASSERT_EQ(SetDword(tree.get(), u"w", 1), kOk);
  ASSERT_EQ(RegDeleteTreeW(tree.get(), nullptr), kOk);
  // Start at 9 so that the zeros expected below must have been written by the call.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(tree.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            kOk);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);

  // Emptying a root keeps the keys every registry has.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), kOk);
  Key classes;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Classes", classes), kOk);

  Key view;
  // The key exists in the 32-bit view only, so deleting it through the 64-bit view finds nothing
  // and must leave it for the last call to remove.
  ASSERT_EQ(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ViewOnly", view, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
      kOk);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ViewOnly", KEY_WOW64_64KEY, 0),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ViewOnly", KEY_WOW64_32KEY, 0), kOk);
}

}  // namespace
