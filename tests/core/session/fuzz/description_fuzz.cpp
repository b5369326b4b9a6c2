// Registry descriptions with values of any name, type and size from the input: a session still
// starts, and whatever it recorded has names within their field.
#include <vector>

#include "core/qvr_status.h"
#include "core/session/session.h"
#include "platform/registry/winreg.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {
// A byte from the input picks one by its remainder modulo 15, so no byte is out of range: 17 picks
// index 2, "algorithm".
const char16_t* const kNames[] = {u"group",        u"subgroup",     u"algorithm",   u"iuid",
                                  u"versionMajor", u"versionMinor", u"merit",       u"vendor",
                                  u"cuid",         u"cuid2",        u"cuid3",       u"cuid4",
                                  u"friendlyName", u"path",         u"dependencies"};
// The type is picked apart from the name and the size, so "merit" may arrive as a string, or as a
// REG_DWORD that is not four bytes long.
const DWORD kTypes[] = {REG_NONE,  REG_SZ,       REG_EXPAND_SZ, REG_BINARY,
                        REG_DWORD, REG_MULTI_SZ, REG_QWORD};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // Values set by the previous input would otherwise still be there and make the result depend on
  // the order of inputs.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Kolva");
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kolva\\TSSDK\\v6\\Dispatch\\item", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  tsfuzz::FuzzInput in(data, size);
  // A path that passes the check unless the input replaces it.
  const std::u16string path = u"C:\\Kolva\\TSNOX\\libnone.dll";
  RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * 2));
  // At most 16 values are written, fewer when the input runs out. A name drawn twice keeps its
  // last value, which is how "path" gets replaced.
  for (int i = 0; i < 16 && !in.empty(); ++i) {
    const char16_t* name = kNames[in.U8() % std::size(kNames)];
    const DWORD type = kTypes[in.U8() % std::size(kTypes)];
    auto bytes = in.Block(1200);
    RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(key);
  QVRSession* session = nullptr;
  TS_FUZZ_CHECK(QVRSession_Create(&session) == 0 && session);
  for (const auto& desc : qvrsession::Internals(session)->ListSnapshot(false)) {
    TS_FUZZ_CHECK(qvrsession::BoundedLength(desc.friendlyName, 256) < 256);
    // Stricter than the check above: a name that ends early must still leave the last unit zero.
    TS_FUZZ_CHECK(desc.friendlyName[255] == 0);
  }
  session->Release();
  return 0;
}
