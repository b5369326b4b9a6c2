// SetupDiGetINFClassW over any file: 8-bit or UTF-16 text, sections, values with comments and
// quotes, cut anywhere. The class name comes back within the buffer given, NUL-terminated, with
// the size it reports, or the call fails; a short buffer is never written past.
#include <cstring>
#include <string>

#include "platform/setupapi/setupapi.h"
#include "platform/win32/errors.h"
#include "platform/win32/strings.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = tsfuzz::Environment() + "/fuzz.inf";
  if (!tsfuzz::WriteFile(path, {data, size})) return 0;
  const std::u16string wide = platform::Utf8ToUtf16(path);
  for (const DWORD room : {0u, 4u, MAX_CLASS_NAME_LEN}) {
    char16_t name[MAX_CLASS_NAME_LEN + 8];
    for (char16_t& c : name) c = u'#';
    GUID guid{};
    DWORD needed = 0;
    const BOOL ok = SetupDiGetINFClassW(wide.c_str(), &guid, room ? name : nullptr, room, &needed);
    for (size_t i = room; i < sizeof name / sizeof name[0]; ++i) TS_FUZZ_CHECK(name[i] == u'#');
    if (ok) {
      TS_FUZZ_CHECK(needed >= 2 && needed <= room);
      TS_FUZZ_CHECK(name[needed - 1] == 0 &&
                    std::char_traits<char16_t>::length(name) == needed - 1);
    } else {
      const DWORD error = GetLastError();
      TS_FUZZ_CHECK(error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_INVALID_CLASS ||
                    error == ERROR_INVALID_DATA);
      if (error == ERROR_INSUFFICIENT_BUFFER) TS_FUZZ_CHECK(needed > room);
    }
  }
  return 0;
}
