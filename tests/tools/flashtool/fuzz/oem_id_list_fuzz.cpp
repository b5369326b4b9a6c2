// The OEM-id list of the command line: any text after "-oemId:" splits and parses without a
// crash; every part is a piece of the text, and a part reads as 0 unless it starts with a digit,
// a sign or white space (or "0x").
#include <string>

#include "tests/support/fuzz/fuzz_support.h"
#include "tools/flashtool/command_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  const std::u16string text = Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  size_t total = 0;
  for (const std::u16string& id : SplitString(text, u',')) {
    TS_FUZZ_CHECK(text.find(id) != std::u16string::npos);
    total += id.size();
    const int64_t value = ParseOemId(id);
    const char16_t first = id.empty() ? 0 : id[0];
    const bool mayRead = (first >= u'0' && first <= u'9') || first == u'-' || first == u'+' ||
                         first == u' ' || (first >= u'\t' && first <= u'\r');
    if (!mayRead) TS_FUZZ_CHECK(value == 0);
  }
  TS_FUZZ_CHECK(total <= text.size());
  return 0;
}
