// tsidl: reads an interface definition and writes, into <output folder>/idl/:
//   <name>.h            the C++ interface header
//   <name>_p.h, _p.cpp  the proxies, stubs and interface table of the proxy/stub library
//   <name>_typelib.h, _typelib.cpp  the type library's identity and contents
// Usage: tsidl <definition.idl> <output folder>. A file whose text is unchanged is not rewritten.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "idl/generator/model.h"

namespace {

bool WriteIfChanged(const std::filesystem::path& path, const std::string& text) {
  std::ifstream existing(path, std::ios::binary);
  if (existing) {
    std::ostringstream old;
    old << existing.rdbuf();
    if (old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tsidl <definition.idl> <output folder>\n";
    return 2;
  }
  const std::filesystem::path input = argv[1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "tsidl: cannot read " << input << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string name = input.stem().string();
  tsidl::Definition definition;
  std::string error;
  if (!tsidl::Parse(text.str(), input.filename().string(), definition, error)) {
    std::cerr << "tsidl: " << error << "\n";
    return 1;
  }
  definition.sourceName = name;
  const std::filesystem::path folder = std::filesystem::path(argv[2]) / "idl";
  std::filesystem::create_directories(folder);
  const std::string header = "idl/" + name + ".h";
  const bool ok =
      WriteIfChanged(folder / (name + ".h"), tsidl::EmitHeader(definition, name + ".h")) &&
      WriteIfChanged(folder / (name + "_p.h"), tsidl::EmitProxyStubHeader(definition)) &&
      WriteIfChanged(folder / (name + "_p.cpp"),
                     tsidl::EmitProxyStub(definition, header, "idl/" + name + "_p.h")) &&
      WriteIfChanged(folder / (name + "_typelib.h"), tsidl::EmitTypeLibraryHeader(definition)) &&
      WriteIfChanged(folder / (name + "_typelib.cpp"),
                     tsidl::EmitTypeLibrary(definition, "idl/" + name + "_typelib.h"));
  if (!ok) {
    std::cerr << "tsidl: cannot write into " << folder << "\n";
    return 1;
  }
  return 0;
}
