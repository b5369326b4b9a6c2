// The importer modules of the exported-surface test, each a shared module linked against one
// generation's library alone and with no symbol left undefined: it names every operation the
// library's exported classes carry for importers, so a module that builds is one whose calls all
// link. Each module hands out the addresses of the member functions it names (constructors and
// destructors are referenced by code that never runs), for the test to see that each is the
// library's own code and not a copy made in the importer.
#pragma once

extern "C" {

struct ListedOperation {
  const char* name;
  const void* address;
};

#define TS_SURFACE_API __attribute__((visibility("default")))

// The listed operations and their count.
TS_SURFACE_API int Zanto15ListedOperations(const ListedOperation** operations);
TS_SURFACE_API int ZantoDllListedOperations(const ListedOperation** operations);
}

#ifdef __cplusplus
#include <cstring>

namespace surface {

// The code address of a non-virtual member function (its pointer's first word) or of a static
// one.
template <class M>
const void* Address(M member) {
  if constexpr (sizeof(M) == sizeof(void*)) {
    return reinterpret_cast<const void*>(member);
  } else {
    static_assert(sizeof(M) == 2 * sizeof(void*));
    const void* address = nullptr;
    std::memcpy(&address, &member, sizeof address);
    return address;
  }
}

}  // namespace surface

// An operation without overloads, and one picked by its type.
#define TS_OPERATION(cls, name) \
  ListedOperation { #cls "::" #name, ::surface::Address(&cls::name) }
#define TS_OVERLOAD(cls, name, type) \
  ListedOperation { #cls "::" #name, ::surface::Address(static_cast <type>(&cls::name)) }
#endif
