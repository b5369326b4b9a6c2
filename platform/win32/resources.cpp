// Embedded resources registered by generated code, owned by the module that registered them.
#include "platform/win32/resources.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

// A resource type or name: an integer, or an upper-case string.
struct Key {
  unsigned id = 0;
  std::u16string text;
  // Both fields are compared because the unused one keeps its default, so an integer key never
  // equals a key with text.
  bool operator==(const Key& other) const { return id == other.id && text == other.text; }
};

struct NamedType {
  const char16_t* name;
  unsigned id;
};
constexpr NamedType kTypes[] = {{u"CURSOR", 1},  {u"BITMAP", 2},   {u"ICON", 3},
                                {u"MENU", 4},    {u"DIALOG", 5},   {u"STRING", 6},
                                {u"RCDATA", 10}, {u"VERSION", 16}, {u"MANIFEST", 24}};

// The integer test comes first because such a value is not a readable pointer. "#101" builds 1,
// 10, 101 and becomes id 101, while "#10x" stays text. Type names are looked up after
// upper-casing, so "rcdata" becomes 10 and matches RT_RCDATA; a resource name "ICON" stays text
// because isType is false.
Key MakeKey(const char16_t* value, bool isType) {
  Key key;
  if (IS_INTRESOURCE(value)) {
    key.id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(value));
    return key;
  }
  std::u16string text(value);
  for (char16_t& c : text) {
    if (c < 0x80) c = static_cast<char16_t>(std::toupper(c));
  }
  if (text.size() > 1 && text[0] == u'#') {
    unsigned n = 0;
    bool digits = true;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] < u'0' || text[i] > u'9') digits = false;
      n = n * 10 + static_cast<unsigned>(text[i] - u'0');
    }
    if (digits) {
      key.id = n;
      return key;
    }
  }
  if (isType) {
    for (const NamedType& t : kTypes) {
      if (text == t.name) {
        key.id = t.id;
        return key;
      }
    }
  }
  key.text = std::move(text);
  return key;
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) {
    if (c < 0x80) c = static_cast<char16_t>(std::tolower(c));
  }
  return s;
}

struct Resource {
  const link_map* owner;  // module that registered it (null if unknown)
  std::u16string module;  // Windows module name, lower case
  Key type;
  unsigned id;
  const void* data;
  size_t size;
};

struct Registry {
  std::mutex mutex;
  // Handles given to callers point at these entries after the lock is released. Appending to a
  // deque leaves its elements in place, where a vector could move them.
  std::deque<Resource> resources;  // guarded by mutex; entries never move
};

// Built on first use, so registrars may run before this file's other statics are set up, and never
// deleted, so lookups still work while static objects are destroyed at exit.
Registry& Resources() {
  static Registry* registry = new Registry;
  return *registry;
}

const link_map* LinkMapOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

// A module handle is used here as a dlopen handle. One loaded object has one link_map, so this
// pointer can be compared with the one LinkMapOfAddress recorded at registration.
const link_map* LinkMapOfModule(HMODULE module) {
  void* handle = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_NOW);
  link_map* map = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

const Resource* AsResource(HRSRC resource) { return reinterpret_cast<const Resource*>(resource); }

}  // namespace

namespace platform {

void RegisterResource(const char16_t* module, const char16_t* type, unsigned id, const void* data,
                      size_t size) {
  // The data's own address names the owner, which holds only for data stored inside the module.
  RegisterResourceOf(data, module, type, id, data, size);
}

void RegisterResourceOf(const void* moduleAddress, const char16_t* module, const char16_t* type,
                        unsigned id, const void* data, size_t size) {
  const link_map* owner = LinkMapOfAddress(moduleAddress);
  Registry& registry = Resources();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.resources.push_back(
      Resource{owner, Lower(module ? module : u""), MakeKey(type, true), id, data, size});
}

}  // namespace platform

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Key typeKey = MakeKey(type, true);
  const Key nameKey = MakeKey(name, false);
  // Entries hold only numeric ids, so a text name cannot match; "#101" has already become a number
  // and passes.
  if (!nameKey.text.empty()) {  // resources of the system are numbered
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Loader queries are made before taking the mutex. Registrars run at load time, when the loader
  // may hold its own lock, so querying it under this mutex could deadlock with them.
  const link_map* owner = LinkMapOfModule(module);
  const std::u16string moduleName = Lower(platform::ModuleWindowsName(module));
  Registry& registry = Resources();
  std::lock_guard<std::mutex> lock(registry.mutex);
  bool typeSeen = false;
  for (const Resource& r : registry.resources) {
    // By owning module; by name for resources whose owner is not known.
    const bool mine = owner && r.owner ? r.owner == owner : r.module == moduleName;
    if (!mine || !(r.type == typeKey)) continue;
    typeSeen = true;
    // The first registered match wins when the same type and id were registered twice for a
    // module.
    if (r.id == nameKey.id) return reinterpret_cast<HRSRC>(const_cast<Resource*>(&r));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return FindResourceExW(module, type, name, 0);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(resource);
}

// The handle from LoadResource is still the registry entry; this step yields the bytes. They were
// registered as const and are not copied, so callers must not write through the pointer.
LPVOID LockResource(HGLOBAL data) {
  if (!data) return nullptr;
  return const_cast<void*>(static_cast<const Resource*>(data)->data);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(AsResource(resource)->size);
}

BOOL FreeResource(HGLOBAL) { return FALSE; }  // nothing to free, as on Windows

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bufferMax > 0) buffer[0] = 0;  // a missing string reads as empty
  // Strings live in blocks of 16 (block id / 16 + 1), each a 16-bit length and that many units.
  HRSRC block = FindResourceW(instance, MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
  if (!block) return 0;
  const auto* units = static_cast<const char16_t*>(LockResource(LoadResource(instance, block)));
  const size_t total = SizeofResource(instance, block) / sizeof(char16_t);
  size_t at = 0;
  for (UINT index = 0; index < id % 16; ++index) {
    if (at >= total) break;
    at += 1 + units[at];
  }
  // The bounds test must come first, as it guards the reads of units[at]. A zero length marks an
  // unused slot, and a length running past the block is refused too.
  if (at >= total || units[at] == 0 || at + 1 + units[at] > total) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const size_t length = units[at];
  // This text has no terminator: the unit after it is the next string's length, so callers must
  // rely on the returned count.
  if (bufferMax == 0) {
    // A read-only pointer to the text in the resource itself.
    *reinterpret_cast<const char16_t**>(buffer) = units + at + 1;
    return static_cast<int>(length);
  }
  // bufferMax is at least 1 here, so the subtraction cannot wrap. With 10 units and bufferMax 8, 7
  // are copied, the null goes at index 7 and 7 is returned.
  const size_t copied = length < static_cast<size_t>(bufferMax) - 1 ? length : bufferMax - 1;
  std::copy(units + at + 1, units + at + 1 + copied, buffer);
  buffer[copied] = 0;
  return static_cast<int>(copied);
}
