// Modules on dlopen/dladdr. See modules.h for how Windows module names find their files.
#include "platform/win32/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

// Implements the Win32 module calls on the dynamic loader, with the dlopen handle itself serving
// as HMODULE. A Windows name goes through Candidates, which lists the shared objects it may mean,
// and OpenModule takes the first that dlopen accepts; loading and looking up differ in the dlopen
// flags. The way back, from handle to file or Windows name, goes through the loader's link map,
// where an empty name marks the main program. The Win32 calls report failure through a null or
// zero result and the last error.
#define TS_STRINGIFY2(x) #x
// Two levels, so that an argument that is itself a macro is expanded before it becomes text.
#define TS_STRINGIFY(x) TS_STRINGIFY2(x)

namespace {

namespace fs = std::filesystem;

HMODULE ToModule(void* handle) { return static_cast<HMODULE>(handle); }
void* ToHandle(HMODULE module) { return static_cast<void*>(module); }

std::string ExecutablePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ThisLibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ThisLibraryDir), &info) == 0 || !info.dli_fname) return {};
  return fs::path(info.dli_fname).parent_path().string();
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The files a Windows module name may stand for, in search order.
std::vector<std::string> Candidates(const std::u16string& windowsName) {
  const std::string translated = platform::TranslatePath(std::u16string_view(windowsName));
  fs::path path(translated);
  std::string file = path.filename().string();
  std::vector<std::string> names;
  if (EndsWithNoCase(file, ".so") || file.find(".so.") != std::string::npos) {
    names.push_back(file);
  } else {
    std::string stem = file;
    if (EndsWithNoCase(stem, ".dll") || EndsWithNoCase(stem, ".exe")) stem.resize(stem.size() - 4);
    names.push_back("lib" + stem + ".so");
    names.push_back(stem + ".so");
  }
  std::vector<std::string> out;
  if (path.has_parent_path()) {
    // A name with a directory is looked for there alone, and whether the file exists is left for
    // dlopen to find out.
    for (const auto& n : names) out.push_back((path.parent_path() / n).string());
    return out;
  }
  std::vector<fs::path> dirs;
  const fs::path exeDir = fs::path(ExecutablePath()).parent_path();
  if (!exeDir.empty()) {
    dirs.push_back(exeDir);
    dirs.push_back(exeDir / ".." / "lib");
  }
  const std::string libDir = ThisLibraryDir();
  if (!libDir.empty()) dirs.push_back(libDir);
  for (const auto& dir : dirs) {
    for (const auto& n : names) {
      std::error_code ec;
      const fs::path candidate = dir / n;
      if (fs::exists(candidate, ec)) out.push_back(fs::weakly_canonical(candidate, ec).string());
    }
  }
  for (const auto& n : names) out.push_back(n);  // the normal library search path
  return out;
}

void* OpenModule(const std::u16string& name, int flags) {
  for (const std::string& file : Candidates(name)) {
    // A file that exists but cannot be loaded falls through to the next candidate. Each success
    // adds a reference that the caller must give back with dlclose.
    if (void* handle = dlopen(file.c_str(), flags)) return handle;
  }
  return nullptr;
}

// The loader keeps one link map per loaded object, so the pointers can be compared to tell whether
// two addresses or handles belong to the same module.
const link_map* LinkMapOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

std::string FileOf(HMODULE module) {
  if (!module) return ExecutablePath();
  const link_map* map = LinkMapOf(ToHandle(module));
  if (!map) return {};
  if (!map->l_name || !*map->l_name) return ExecutablePath();  // the main program
  return map->l_name;
}

// size counts characters, with the terminator. For a text of 10, size 11 copies it all and returns
// 10 with ERROR_SUCCESS; size 10 copies 9 and a terminator and also returns 10, with
// ERROR_INSUFFICIENT_BUFFER. Only the last error tells the two apart.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* out, DWORD size) {
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() >= size) {
    std::memcpy(out, text.data(), (size - 1) * sizeof(Char));
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Char));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // RTLD_NOW makes a module with unresolved symbols fail here and not at a later call; RTLD_LOCAL
  // keeps its symbols from serving libraries loaded afterwards.
  void* handle = OpenModule(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToModule(handle);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(platform::Utf8ToUtf16(fileName).c_str(), nullptr, 0);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || dlclose(ToHandle(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  HMODULE module = nullptr;
  // No reference is kept, so the caller must not free the result, and it holds only while
  // something else keeps the module loaded.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module);
  return module;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR nameOrAddress, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  void* handle = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!nameOrAddress ||
        dladdr1(nameOrAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    // The main program has no file name in its link map; dlopen(null) opens it.
    handle = (!map->l_name || !*map->l_name) ? dlopen(nullptr, RTLD_NOW)
                                             : dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  } else if (!nameOrAddress) {
    handle = dlopen(nullptr, RTLD_NOW);
  } else {
    // RTLD_NOLOAD finds only modules that are already loaded; it still counts a reference, which
    // is dropped below if the flags ask for that.
    handle = OpenModule(nameOrAddress, RTLD_NOW | RTLD_NOLOAD);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // dlopen counted a reference; the flag asks for none (PIN: the module stays loaded anyway).
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(handle);
  *module = ToModule(handle);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  const std::string file = FileOf(module);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Converted first, so size and result count UTF-16 units, while GetModuleFileNameA counts bytes.
  return CopyOut(platform::Utf8ToUtf16(file), fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  const std::string file = FileOf(module);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(file, fileName, size);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  void* handle = module ? ToHandle(module) : dlopen(nullptr, RTLD_NOW);
  if (!handle || !procName) {
    SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A pointer value below 0x10000 is an ordinal and not a name: 5 >> 16 is 0, so 5 is looked up in
  // the table and not read as a string.
  const auto ordinal = reinterpret_cast<ULONG_PTR>(procName);
  if (ordinal >> 16 == 0) {
    // dlsym also searches the module's dependencies: take the table only if it is the module's.
    auto* table = static_cast<const platform::OrdinalExport*>(
        dlsym(handle, TS_STRINGIFY(TS_ORDINAL_TABLE_SYMBOL)));
    Dl_info info{};
    link_map* owner = nullptr;
    const bool own =
        table && dladdr1(table, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
        owner == LinkMapOf(handle);
    if (own) {
      for (; table->ordinal != 0; ++table) {
        if (table->ordinal == ordinal) return reinterpret_cast<FARPROC>(table->address);
      }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

namespace platform {

std::u16string ModuleWindowsName(HMODULE module) {
  // The handle from dlopen(nullptr) is not null yet means the program, hence the second test on
  // the link map's empty name.
  const bool program = !module || [&] {
    const link_map* map = LinkMapOf(ToHandle(module));
    return map && (!map->l_name || !*map->l_name);
  }();
  std::string file = fs::path(FileOf(module)).filename().string();
  if (program) return Utf8ToUtf16(file + ".exe");
  if (file.rfind("lib", 0) == 0) file.erase(0, 3);
  const size_t so = file.find(".so");
  // Cuts at the first ".so" together with any version after it: libbar.so.1.2 has become
  // bar.so.1.2 by now and ends as bar.dll.
  if (so != std::string::npos) file.resize(so);
  return Utf8ToUtf16(file + ".dll");
}

}  // namespace platform
