// The C++ interface header: enumerations, records with their layout checked, interfaces with
// their ids, and the library's and classes' ids.
#include <sstream>

#include "idl/generator/emit_common.h"
#include "idl/generator/model.h"

namespace tsidl {

// Builds the text of one C++ header by appending to a string stream in the definition's order. The
// sections follow what C++ needs declared first: interfaces are forward declared so that records
// and methods can point to them, records follow the enumerations they may use, and the ids come
// last. Types are spelled by the shared helpers, so the proxies that override these methods get
// identical signatures from the same ParamList.
std::string EmitHeader(const Definition& def, const std::string& headerName) {
  std::ostringstream out;
  out << GeneratedBanner(def, headerName) << "#pragma once\n\n"
      << "#include <cstddef>\n\n"
      << "#include \"platform/com/oleauto.h\"\n"
      << "#include \"platform/com/unknwn.h\"\n\n";
  for (const auto& name : def.forwardInterfaces) out << "struct " << name << ";\n";
  out << "\n";

  for (const auto& e : def.enums) {
    out << "enum " << e.name << " : INT {\n";
    for (const auto& m : e.members) out << "  " << m.name << " = " << m.value << ",\n";
    out << "};\n\n";
  }

  for (const auto& r : def.records) {
    out << "struct " << r.name << " {\n";
    for (const auto& f : r.fields) {
      out << "  " << CppType(def, f.type) << " " << f.name;
      // A count of 0 marks a plain field; a count of 3 gives "name[3]".
      if (f.arrayCount) out << "[" << f.arrayCount << "]";
      out << ";\n";
    }
    out << "};\n";
    // Size, alignment and offsets come from the definition, so a compiler that lays the record out
    // differently stops the build.
    out << "static_assert(sizeof(" << r.name << ") == " << r.size << " && alignof(" << r.name
        << ") == " << r.alignment << ");\n";
    for (const auto& f : r.fields) {
      out << "static_assert(offsetof(" << r.name << ", " << f.name << ") == " << f.offset << ");\n";
    }
    out << "\n";
  }

  for (const auto& iface : def.interfaces) {
    out << "struct " << iface.name << " : " << iface.base << " {\n";
    for (const auto& m : iface.methods) {
      out << "  virtual HRESULT STDMETHODCALLTYPE " << m.name << "(" << ParamList(def, m)
          << ") = 0;\n";
    }
    // The destructor is not virtual because it would take a vtable slot and shift the methods
    // after it; being protected, it also stops callers from deleting through an interface pointer
    // instead of calling Release.
    out << "\n protected:\n  ~" << iface.name << "() = default;\n};\n";
    out << "TS_DECLARE_IID(" << iface.name << ", \"" << iface.uuid << "\");\n";
    out << "inline constexpr IID IID_" << iface.name << " = platform::IidOf<" << iface.name
        << ">();\n\n";
  }

  out << "inline constexpr GUID LIBID_" << def.library.name << " = platform::GuidFromText(\""
      << def.library.uuid << "\");\n";
  for (const auto& c : def.library.coclasses) {
    out << "inline constexpr CLSID CLSID_" << c.name << " = platform::GuidFromText(\"" << c.uuid
        << "\");\n";
  }
  return out.str();
}

}  // namespace tsidl
