// Flashtool: checks the camera, prints and compares firmware versions, burns the firmware image
// for a list of OEM ids, resets the camera and writes its registry values. Exit status: the
// result code's low 8 bits (the printed text and the log line hold the whole code).
#include <vector>

#include "tools/flashtool/command_mgr.h"
#include "tools/flashtool/flashtool_types.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  std::vector<const char16_t*> pointers;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8ToWide(argv[i]));
  for (const auto& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return FlashtoolMain(argc, pointers.data()) & 0xFF;
}
