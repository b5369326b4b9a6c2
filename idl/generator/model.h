// The interface definition as the generator holds it after parsing: enumerations, records,
// interfaces and the library, each in declaration order, with the layout of every record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsidl {

// A type as written: a base name ("int", "unsigned long", "BSTR", a record, an enumeration or an
// interface) and the number of '*' after it.
struct TypeRef {
  std::string name;
  int pointers = 0;
};

enum class BaseKind { kScalar, kEnum, kRecord, kBstr, kVariant, kInterface };

// What a base name stands for, in C++ and in the type library.
struct BaseType {
  BaseKind kind = BaseKind::kScalar;
  std::string cpp;         // the C++ type
  std::string automation;  // the type library's name of the type (INT, UI4, ...)
  size_t size = 0;
  size_t alignment = 0;
};

struct Field {
  TypeRef type;
  std::string name;
  size_t arrayCount = 0;  // 0: not an array
  size_t offset = 0;
};

struct Record {
  std::string name;
  std::vector<Field> fields;
  size_t size = 0;
  size_t alignment = 1;
};

struct EnumMember {
  std::string name;
  int64_t value = 0;
};

struct Enum {
  std::string name;
  std::vector<EnumMember> members;
};

struct Param {
  TypeRef type;
  std::string name;
  bool in = false;
  bool out = false;
  bool unique = false;
};

struct Method {
  std::string name;
  std::vector<Param> params;
};

struct Interface {
  std::string name;
  std::string uuid;  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
  std::string base;
  std::vector<Method> methods;
};

struct Coclass {
  std::string name;
  std::string uuid;
  std::vector<std::string> interfaces;
  std::string defaultInterface;
};

struct Library {
  std::string name;
  std::string uuid;
  int major = 0;
  int minor = 0;
  std::vector<std::string> importedLibraries;
  std::vector<Coclass> coclasses;
};

struct Definition {
  std::string sourceName;  // the definition's file name without folders
  std::vector<std::string> forwardInterfaces;
  std::vector<Enum> enums;
  std::vector<Record> records;
  std::vector<Interface> interfaces;
  Library library;

  // The base type of a name; false for an unknown name.
  bool Lookup(const std::string& name, BaseType& type) const;
  const Record* FindRecord(const std::string& name) const;
  const Interface* FindInterface(const std::string& name) const;
};

// Parses the definition; on failure `error` says where and why.
bool Parse(const std::string& text, const std::string& sourceName, Definition& definition,
           std::string& error);

// The generated files.
std::string EmitHeader(const Definition& definition, const std::string& headerName);
std::string EmitProxyStub(const Definition& definition, const std::string& headerName,
                          const std::string& tableHeaderName);
std::string EmitProxyStubHeader(const Definition& definition);
std::string EmitTypeLibrary(const Definition& definition, const std::string& headerName);
std::string EmitTypeLibraryHeader(const Definition& definition);

}  // namespace tsidl
