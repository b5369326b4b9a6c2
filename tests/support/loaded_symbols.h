// The full symbol table of a library this process has loaded, so a test can read what a library
// keeps to itself (hidden and local symbols, which dlsym never finds): the address of a variable
// or table in the loaded image, and which function an address in it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tstest {

class LoadedSymbols {
 public:
  // The library of `handle` (from dlopen), read from its file. Empty when the file has no symbol
  // table (a stripped library).
  explicit LoadedSymbols(void* handle);

  bool Empty() const { return symbols_.empty(); }
  // The address in this process of the symbol whose demangled name is `name` (functions carry
  // their parameter lists: "ns::f(int)"), or none.
  std::optional<uintptr_t> Address(std::string_view name) const;
  // The demangled name of the function whose code holds `address`, or "" when none does.
  std::string FunctionAt(uintptr_t address) const;

  // Reads a value of the loaded image at the symbol `name` (plus `offset` bytes).
  template <typename T>
  std::optional<T> Read(std::string_view name, size_t offset = 0) const {
    const std::optional<uintptr_t> at = Address(name);
    if (!at) return std::nullopt;
    return *reinterpret_cast<const T*>(*at + offset);
  }

 private:
  struct Symbol {
    std::string name;
    uintptr_t value = 0;
    uint64_t size = 0;
    bool function = false;
  };
  uintptr_t base_ = 0;
  std::vector<Symbol> symbols_;
};

}  // namespace tstest
