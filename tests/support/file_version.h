// A module's version resource read as an installer or a support tool reads it: through
// GetFileVersionInfoW by the module's path.
#pragma once

#include <string>

namespace tstest {

struct FileVersion {
  bool found = false;
  std::string file;         // "a.b.c.d" of the fixed part
  std::string product;      // likewise
  std::string fileText;     // the "FileVersion" string of the US-English table
  std::string productText;  // the "ProductVersion" string
};

FileVersion ReadFileVersion(const std::string& path);

}  // namespace tstest
