// Helpers shared by the emitters: C++ spellings of types and parameter lists.
#pragma once

#include <string>

#include "idl/generator/model.h"

namespace tsidl {

inline std::string GeneratedBanner(const Definition& def, const std::string& fileName) {
  return "// " + fileName + ": generated from " + def.sourceName + ".idl" +
         " by tsidl at build time. Do not edit.\n";
}

inline BaseType BaseOf(const Definition& def, const TypeRef& type) {
  BaseType base;
  def.Lookup(type.name, base);
  return base;
}

inline std::string CppType(const Definition& def, const TypeRef& type) {
  std::string text = BaseOf(def, type).cpp;
  for (int i = 0; i < type.pointers; ++i) text += "*";
  return text;
}

inline std::string ParamList(const Definition& def, const Method& method) {
  std::string text;
  for (const auto& p : method.params) {
    if (!text.empty()) text += ", ";
    text += CppType(def, p.type) + " " + p.name;
  }
  return text;
}

// The GUID as C++ initialiser text of platform::GuidFromText.
inline std::string GuidExpression(const std::string& uuid) {
  return "platform::GuidFromText(\"" + uuid + "\")";
}

}  // namespace tsidl
