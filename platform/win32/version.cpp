// Version-information blocks: built in the binary layout Windows uses (nodes of length, value
// length, type, key, value, children, each aligned to 4 bytes) and queried by path.
#include "platform/win32/version.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"

namespace {

// Builds version blocks in memory and reads them back. BuildVersionBlock writes a VersionInfo
// through Writer as a tree of nodes, and RegisterVersionResource keeps the bytes and registers
// them as a resource of a module. GetFileVersionInfoSizeW and GetFileVersionInfoW find that
// resource and give its size and a copy, which VerQueryValueW walks with ReadNode, one path part
// at a time. Writer and ReadNode must agree on the header layout and the 4-byte alignment.
constexpr DWORD kSignature = 0xFEEF04BD;
constexpr char16_t kTable[] = u"040904b0";

// Appends nodes to one growing buffer. Children are written between their parent's Begin and End,
// so the calls must nest. Begin returns an offset because a pointer would dangle once the vector
// reallocates.
class Writer {
 public:
  // Starts a node; returns its offset for End().
  size_t Begin(const std::u16string& key, WORD valueLength, WORD type) {
    Align();
    const size_t start = bytes_.size();
    // Placeholder for the length, which End fills in once the children are written.
    Word(0);
    Word(valueLength);
    Word(type);
    for (char16_t c : key) Word(c);
    Word(0);
    // Pads so that the value starts on a multiple of 4: "Translation" takes 6 + 24 = 30 bytes,
    // padded to 32.
    Align();
    return start;
  }
  void End(size_t start) {
    // Counts from the header to the last byte written, without the padding the next Begin may add.
    // The field has 16 bits, so a node must stay below 65536 bytes.
    const auto length = static_cast<WORD>(bytes_.size() - start);
    std::memcpy(&bytes_[start], &length, 2);
  }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Word(WORD w) { Raw(&w, 2); }
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  std::vector<BYTE> bytes_;
};

// A parsed view: only the key is copied, and the pointers are valid no longer than the block they
// point into.
struct Node {
  const BYTE* start;
  WORD length;
  WORD valueLength;
  WORD type;
  std::u16string key;
  const BYTE* value;
  const BYTE* children;
  const BYTE* end;
};

size_t AlignUp(size_t n) { return (n + 3) & ~size_t{3}; }

// Returns false if the header, key or value would run past the limit; node may then be partly
// filled. Alignment is taken relative to base, the start of the block, not to the memory address.
bool ReadNode(const BYTE* base, const BYTE* p, const BYTE* limit, Node& node) {
  if (p + 6 > limit) return false;
  node.start = p;
  std::memcpy(&node.length, p, 2);
  std::memcpy(&node.valueLength, p + 2, 2);
  std::memcpy(&node.type, p + 4, 2);
  if (node.length < 6 || p + node.length > limit) return false;
  node.end = p + node.length;
  node.key.clear();
  const BYTE* q = p + 6;
  for (;; q += 2) {
    if (q + 2 > node.end) return false;
    char16_t c;
    std::memcpy(&c, q, 2);
    if (c == 0) break;
    node.key.push_back(c);
  }
  q += 2;
  node.value = base + AlignUp(static_cast<size_t>(q - base));
  // Text values (type 1) count UTF-16 units, others bytes: a length of 5 means 10 bytes of text.
  const size_t valueBytes = node.type == 1 ? node.valueLength * 2u : node.valueLength;
  if (node.value + valueBytes > node.end) return false;
  // For a node without children this may lie up to 3 bytes past end, so check against end before
  // reading.
  node.children = base + AlignUp(static_cast<size_t>(node.value + valueBytes - base));
  return true;
}

// Folds case for ASCII letters only; other characters must match exactly.
bool SameKey(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

struct Blocks {
  std::mutex mutex;
  std::deque<std::vector<BYTE>> blocks;  // guarded by mutex; kept for the life of the process
};

Blocks& AllBlocks() {
  // Created on first use, so registrars running during static initialisation find it ready, and
  // never deleted, so registered pointers stay valid through shutdown.
  static Blocks* blocks = new Blocks;
  return *blocks;
}

// Pack(2, 15) gives 0x0002000F.
DWORD Pack(WORD high, WORD low) { return (static_cast<DWORD>(high) << 16) | low; }

// The version resource of the module named `fileName` (loaded, or loadable as a library).
HRSRC FindVersion(LPCWSTR fileName, HMODULE& module) {
  module = GetModuleHandleW(fileName);
  if (!module) module = LoadLibraryExW(fileName, nullptr, 0);  // stays loaded, like a data file
  if (!module) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
  if (!resource) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return resource;
}

}  // namespace

namespace platform {

std::vector<BYTE> BuildVersionBlock(const VersionInfo& info) {
  Writer w;
  const size_t root = w.Begin(u"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), 0);
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = kSignature;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileVersionMS = Pack(info.file[0], info.file[1]);
  fixed.dwFileVersionLS = Pack(info.file[2], info.file[3]);
  fixed.dwProductVersionMS = Pack(info.product[0], info.product[1]);
  fixed.dwProductVersionLS = Pack(info.product[2], info.product[3]);
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = 0x00040004;  // NT, 32-bit Windows
  fixed.dwFileType = 2;         // a library
  w.Raw(&fixed, sizeof fixed);

  const size_t stringInfo = w.Begin(u"StringFileInfo", 0, 1);
  const size_t table = w.Begin(kTable, 0, 1);
  for (const auto& [key, value] : info.strings) {
    const size_t entry = w.Begin(key, static_cast<WORD>(value.size() + 1), 1);
    for (char16_t c : value) w.Word(c);
    w.Word(0);
    w.End(entry);
  }
  // Nodes are closed from the inside out, since a parent's length must cover its children.
  w.End(table);
  w.End(stringInfo);

  const size_t varInfo = w.Begin(u"VarFileInfo", 0, 1);
  const size_t var = w.Begin(u"Translation", 4, 0);
  // The same numbers as in kTable, as callers may build the string table's path from these words.
  const WORD translation[2] = {0x0409, 0x04B0};
  w.Raw(translation, sizeof translation);
  w.End(var);
  w.End(varInfo);
  w.End(root);
  return w.Take();
}

void RegisterVersionResource(const void* moduleAddress, const char16_t* moduleName,
                             const VersionInfo& info) {
  Blocks& blocks = AllBlocks();
  const std::vector<BYTE>* block;
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    blocks.blocks.push_back(BuildVersionBlock(info));
    // Appending to a deque does not move its elements, so this pointer holds after the lock is
    // released, even while other blocks are added.
    block = &blocks.blocks.back();
  }
  RegisterResourceOf(moduleAddress, moduleName, u"VERSION", 1, block->data(), block->size());
}

}  // namespace platform

// On success buffer points into the caller's block and must not outlive it; on failure the outputs
// are left untouched. The block's first word is taken as its total size, so that many bytes must
// be readable.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
  if (!block || !subBlock || !buffer || !length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* base = static_cast<const BYTE*>(block);
  WORD total;
  std::memcpy(&total, base, 2);
  Node node;
  if (!ReadNode(base, base, base + total, node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::u16string_view path(subBlock);
  while (!path.empty()) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    // A path of backslashes alone ends here and selects the root, whose value is the
    // VS_FIXEDFILEINFO.
    if (path.empty()) break;
    const size_t cut = path.find(u'\\');
    const std::u16string_view part = path.substr(0, cut);
    path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut);
    bool found = false;
    Node child;
    // Siblings start at the next multiple of 4 after the previous node's end. A child that does
    // not parse ends the search as not found.
    for (const BYTE* p = node.children; p + 6 <= node.end;
         p = base + AlignUp(static_cast<size_t>(child.end - base))) {
      if (!ReadNode(base, p, node.end, child)) break;
      if (SameKey(child.key, part)) {
        found = true;
        break;
      }
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = child;
  }
  // Pure containers such as StringFileInfo are found but have no value to return.
  if (node.valueLength == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<BYTE*>(node.value);
  *length = node.valueLength;
  return TRUE;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  HMODULE module = nullptr;
  HRSRC resource = fileName ? FindVersion(fileName, module) : nullptr;
  if (!fileName) SetLastError(ERROR_INVALID_PARAMETER);
  return resource ? SizeofResource(module, resource) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  HMODULE module = nullptr;
  HRSRC resource = fileName && data ? FindVersion(fileName, module) : nullptr;
  if (!fileName || !data) SetLastError(ERROR_INVALID_PARAMETER);
  if (!resource) return FALSE;
  const DWORD size = SizeofResource(module, resource);
  // A short buffer still receives the first length bytes before the call fails.
  std::memcpy(data, LockResource(LoadResource(module, resource)), std::min(size, length));
  if (length < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}
