/*
 * Finds the symbols of an already loaded library by parsing the ELF file it came from, and turns
 * them into addresses in this process. The constructor does all the reading while the file is
 * mapped and copies out what it keeps, so later lookups touch neither file nor mapping. Both
 * lookups add the load base to the stored values and scan the list in file order, so the first
 * match wins.
 */
#include "tests/support/loaded_symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tstest {
namespace {

// The demangler returns a malloc'd buffer, hence the copy and the free. A name it rejects, such as
// plain "main", comes back unchanged.
std::string Demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string out(plain);
  std::free(plain);
  return out;
}

// The file mapped read-only for the scope.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // mmap refuses a length of zero, so an empty file leaves size_ at 0, just like a file that
    // cannot be opened.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    // The mapping stays valid without the descriptor.
    close(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

LoadedSymbols::LoadedSymbols(void* handle) {
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  // The difference between the file's addresses and those in memory: with base 0x7f0000000000, a
  // symbol value of 0x1130 lies at 0x7f0000001130.
  base_ = map->l_addr;
  const MappedFile file(map->l_name);
  if (file.size() < sizeof(Elf64_Ehdr)) return;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return;
  if (eh->e_shoff == 0 || eh->e_shoff + uint64_t{eh->e_shnum} * sizeof(Elf64_Shdr) > file.size())
    return;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (size_t i = 0; i < eh->e_shnum; ++i) {
    const Elf64_Shdr& s = sections[i];
    // For a symbol table, sh_link is the section index of its string table.
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    if (s.sh_offset + s.sh_size > file.size() || strings.sh_offset + strings.sh_size > file.size())
      return;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + s.sh_offset);
    const char* names = reinterpret_cast<const char*>(file.data() + strings.sh_offset);
    for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& sym = syms[k];
      const int type = ELF64_ST_TYPE(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
      // Other types are left out; the value of a thread-local symbol, for one, is not an address.
      if (type != STT_FUNC && type != STT_OBJECT) continue;
      symbols_.push_back({Demangle(names + sym.st_name), static_cast<uintptr_t>(sym.st_value),
                          sym.st_size, type == STT_FUNC});
    }
  }
}

std::optional<uintptr_t> LoadedSymbols::Address(std::string_view name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return base_ + s.value;
  return std::nullopt;
}

std::string LoadedSymbols::FunctionAt(uintptr_t address) const {
  for (const Symbol& s : symbols_) {
    if (!s.function) continue;
    const uintptr_t start = base_ + s.value;
    // The end is exclusive: a function at 0x1000 of size 0x20 holds 0x101f but not 0x1020. A
    // symbol of size 0 matches only its exact start.
    if (address == start || (address > start && address < start + s.size)) return s.name;
  }
  return {};
}

}  // namespace tstest
