/*
 * Tries four line patterns in turn and copies what the first match captured into the result,
 * leaving kOther when none fits.
 */
#include "core/session/wxi_reader.h"

#include <cstdio>
#include <cstring>

namespace qvrsession {

WxiLine MatchWxiLine(const char* line) {
  WxiLine out;
  if (!line) return out;
  static thread_local char a[1024], b[1024], c[1024];
  // A scanset needs at least one character, so an empty attribute such as Key="" stops the count
  // at 0 and the match fails.
  if (std::sscanf(line, " <RegistryKey Key=\"%1023[^\"]\" Root=\"%1023[^\"]\"", a, b) == 2) {
    out.kind = WxiLine::kKeyBegin;
  } else if (std::strstr(line, "</RegistryKey>")) {
    out.kind = WxiLine::kKeyEnd;
  } else if (std::sscanf(
                 line,
                 " <RegistryValue Name=\"%1023[^\"]\" Value=\"%1023[^\"]\" Type=\"%1023[^\"]\"", a,
                 b, c) == 3) {
    out.kind = WxiLine::kValue;
    out.name = a;
    out.value = b;
  } else if (std::sscanf(line, " <MultiStringValue>%1023[^<]</MultiStringValue>", a) == 1) {
    out.kind = WxiLine::kMultiString;
    out.value = a;
  }
  return out;
}

}  // namespace qvrsession
