// One line of an installer fragment, as the developer-tree scan reads it (at most 2048 bytes).
#include "core/session/wxi_reader.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  std::string line(reinterpret_cast<const char*>(data), size < 2048 ? size : 2048);
  const qvrsession::WxiLine match = qvrsession::MatchWxiLine(line.c_str());
  TS_FUZZ_CHECK(match.name.size() <= 1023 && match.value.size() <= 1023);
  TS_FUZZ_CHECK(match.kind == qvrsession::WxiLine::kValue || match.name.empty());
  TS_FUZZ_CHECK(match.kind == qvrsession::WxiLine::kValue ||
                match.kind == qvrsession::WxiLine::kMultiString || match.value.empty());
  return 0;
}
