// The shape of a type library's identity and contents as the generator emits it (the generated
// "<definition>_typelib.h" holds one TypeLibraryInfo): what registration and the checks of the
// definition read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com/guiddef.h"

namespace tsidl {

enum class Direction : uint8_t { kIn = 1, kOut = 2, kInOut = 3 };

struct ParamInfo {
  const char* name;
  const char* type;  // the type library's type name, with a '*' per pointer level
  Direction direction;
  bool unique;
};

struct MethodInfo {
  const char* name;
  unsigned slot;  // in the interface's table, IUnknown's three first
  std::span<const ParamInfo> params;
};

struct InterfaceInfo {
  const char* name;
  IID iid;
  const char* base;
  unsigned methodCount;  // including IUnknown's three
  std::span<const MethodInfo> methods;
};

struct FieldInfo {
  const char* name;
  const char* type;
  size_t arrayCount;  // 0: not an array
  size_t offset;
};

struct RecordInfo {
  const char* name;
  size_t size;
  size_t alignment;
  std::span<const FieldInfo> fields;
};

struct EnumMemberInfo {
  const char* name;
  int32_t value;
};

struct EnumInfo {
  const char* name;
  std::span<const EnumMemberInfo> members;
};

struct CoclassInfo {
  const char* name;
  CLSID clsid;
  const char* defaultInterface;
  std::span<const char* const> interfaces;
};

// SYS_WIN32: the definition is the 32-bit service's.
constexpr int kSysKindWin32 = 1;
// SYS_WIN64: a 64-bit module's library.
constexpr int kSysKindWin64 = 3;

struct TypeLibraryInfo {
  const char* name;
  GUID libid;
  uint16_t major;
  uint16_t minor;
  uint32_t lcid;  // 0: none declared
  int sysKind;
  std::span<const char* const> importedLibraries;
  std::span<const CoclassInfo> coclasses;
  std::span<const InterfaceInfo> interfaces;
  std::span<const RecordInfo> records;
  std::span<const EnumInfo> enums;
};

}  // namespace tsidl
