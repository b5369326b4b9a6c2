// The line matcher of the developer tree's installer fragments ("*_components.wxi"): each line
// of a fragment, white space at its start skipped, is one of four kinds.
#pragma once

#include <string>

namespace qvrsession {

struct WxiLine {
  enum Kind { kOther, kKeyBegin, kKeyEnd, kValue, kMultiString };
  Kind kind = kOther;
  std::string name;   // kValue: Name
  std::string value;  // kValue: Value; kMultiString: the text
};

// Fields are at most 1023 bytes, as the fragments' reader always took them.
WxiLine MatchWxiLine(const char* line);

}  // namespace qvrsession
