// The type library's identity and contents as data (idl/type_library_info.h).
#include <sstream>

#include "idl/generator/emit_common.h"
#include "idl/generator/model.h"

namespace tsidl {
namespace {

// Writes the type library as constexpr tables that refer to one another by name. Inner arrays are
// emitted before the tables that point to them: parameters before methods, methods before
// interfaces, and everything before the kLibrary record that TypeLibrary returns. Array names are
// built from the definition's names, as in kParams_IFoo_Bar, and must be spelled alike where they
// are defined and where they are used. The initialisers are positional, so their order has to
// match the structs in idl/type_library_info.h.
std::string AutomationType(const Definition& def, const TypeRef& type) {
  std::string text = BaseOf(def, type).automation;
  for (int i = 0; i < type.pointers; ++i) text += "*";
  return text;
}

// Adds the quotes and escapes nothing, so the text must be usable inside a C++ literal as it
// stands.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Declares just the accessor; the tables stay private to the generated source file.
std::string EmitTypeLibraryHeader(const Definition& def) {
  const std::string name = def.sourceName + "_typelib.h";
  std::ostringstream out;
  out << GeneratedBanner(def, name) << "#pragma once\n\n"
      << "#include \"idl/type_library_info.h\"\n\n"
      << "namespace tsidl::generated {\n\n"
      << "// " << def.library.name << ": identity and contents.\n"
      << "const TypeLibraryInfo& TypeLibrary();\n\n"
      << "}  // namespace tsidl::generated\n";
  return out.str();
}

std::string EmitTypeLibrary(const Definition& def, const std::string& headerName) {
  std::ostringstream out;
  out << GeneratedBanner(def, def.sourceName + "_typelib.cpp") << "#include \"" << headerName
      << "\"\n\nnamespace tsidl::generated {\nnamespace {\n\n";

  for (const auto& iface : def.interfaces) {
    for (const auto& m : iface.methods) {
      // C++ has no arrays of length zero, so a method without parameters gets no array here and
      // "{}" in its method entry below.
      if (m.params.empty()) continue;
      out << "constexpr ParamInfo kParams_" << iface.name << "_" << m.name << "[] = {\n";
      for (const auto& p : m.params) {
        const char* direction = p.in && p.out ? "kInOut" : p.in ? "kIn" : "kOut";
        out << "    {" << Quoted(p.name) << ", " << Quoted(AutomationType(def, p.type))
            << ", Direction::" << direction << ", " << (p.unique ? "true" : "false") << "},\n";
      }
      out << "};\n";
    }
    // The same rule for interfaces: without methods there is no kMethods_ array, and the interface
    // table writes "{}" instead.
    if (iface.methods.empty()) continue;
    out << "constexpr MethodInfo kMethods_" << iface.name << "[] = {\n";
    // Numbering starts after the three IUnknown methods and follows the definition's order, as in
    // the proxies and stubs, so the slots recorded here match those used in calls.
    unsigned slot = 3;
    for (const auto& m : iface.methods) {
      out << "    {" << Quoted(m.name) << ", " << slot++ << ", ";
      if (m.params.empty()) {
        out << "{}";
      } else {
        out << "kParams_" << iface.name << "_" << m.name;
      }
      out << "},\n";
    }
    out << "};\n\n";
  }
  out << "constexpr InterfaceInfo kInterfaces[] = {\n";
  for (const auto& iface : def.interfaces) {
    // The count includes the three IUnknown methods: four declared methods give 7.
    out << "    {" << Quoted(iface.name) << ", " << GuidExpression(iface.uuid) << ", "
        << Quoted(iface.base) << ", " << iface.methods.size() + 3 << ", ";
    if (iface.methods.empty()) {
      out << "{}";
    } else {
      out << "kMethods_" << iface.name;
    }
    out << "},\n";
  }
  out << "};\n\n";

  for (const auto& r : def.records) {
    out << "constexpr FieldInfo kFields_" << r.name << "[] = {\n";
    for (const auto& f : r.fields) {
      // An array count of 0 means a single value. The offset is the one the interface header
      // asserts, so readers of the table can rely on it for the compiled struct.
      out << "    {" << Quoted(f.name) << ", " << Quoted(AutomationType(def, f.type)) << ", "
          << f.arrayCount << ", " << f.offset << "},\n";
    }
    out << "};\n";
  }
  out << "constexpr RecordInfo kRecords[] = {\n";
  for (const auto& r : def.records) {
    out << "    {" << Quoted(r.name) << ", " << r.size << ", " << r.alignment << ", kFields_"
        << r.name << "},\n";
  }
  out << "};\n\n";

  for (const auto& e : def.enums) {
    out << "constexpr EnumMemberInfo kMembers_" << e.name << "[] = {\n";
    for (const auto& m : e.members) {
      out << "    {" << Quoted(m.name) << ", " << m.value << "},\n";
    }
    out << "};\n";
  }
  out << "constexpr EnumInfo kEnums[] = {\n";
  for (const auto& e : def.enums) {
    out << "    {" << Quoted(e.name) << ", kMembers_" << e.name << "},\n";
  }
  out << "};\n\n";

  for (const auto& c : def.library.coclasses) {
    out << "constexpr const char* kClassInterfaces_" << c.name << "[] = {";
    // The comma after the last name is allowed in a C++ initialiser list, so the loop needs no
    // special case for it.
    for (const auto& i : c.interfaces) out << Quoted(i) << ", ";
    out << "};\n";
  }
  out << "constexpr CoclassInfo kCoclasses[] = {\n";
  for (const auto& c : def.library.coclasses) {
    out << "    {" << Quoted(c.name) << ", " << GuidExpression(c.uuid) << ", "
        << Quoted(c.defaultInterface) << ", kClassInterfaces_" << c.name << "},\n";
  }
  out << "};\n\n";

  // Left out when nothing is imported; the kLibrary initialiser tests the same condition and then
  // writes "{}", so the two must change together.
  if (!def.library.importedLibraries.empty()) {
    out << "constexpr const char* kImports[] = {";
    for (const auto& i : def.library.importedLibraries) out << Quoted(i) << ", ";
    out << "};\n\n";
  }

  // Comes last because it names all the tables above.
  out << "constexpr TypeLibraryInfo kLibrary = {\n"
      << "    " << Quoted(def.library.name) << ",\n"
      << "    " << GuidExpression(def.library.uuid) << ",\n"
      << "    " << def.library.major << ",\n    " << def.library.minor << ",\n"
      << "    0,\n    kSysKindWin32,\n"
      << "    " << (def.library.importedLibraries.empty() ? "{}" : "kImports") << ",\n"
      << "        kCoclasses,\n    kInterfaces,\n"
      << "    kRecords,\n    kEnums,\n};\n\n"
      << "}  // namespace\n\nconst TypeLibraryInfo& TypeLibrary() { return kLibrary; }\n\n"
      << "}  // namespace tsidl::generated\n";
  return out.str();
}

}  // namespace tsidl
