// Type libraries: the file form (oaidl.h), the loaded library objects, and their registration
// under TypeLib.
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/type_library_resource.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/resources.h"
#include "platform/win32/strings.h"

namespace {

// Reads, serves, registers and builds type libraries in a compact binary form. LoadTypeLibEx tries
// the path as a module with a resource, then as a plain file; Parse checks the bytes and builds
// one Library that does not change afterwards. TypeLib and TypeInfo objects share that Library
// through shared_ptr, so either may outlive the other. Registration writes names, paths and flags
// under TypeLib in the registry, for the machine or the current user. BuildTypeLibrary writes the
// layout that Parse reads, so the two must change together.
constexpr char kMagic[4] = {'T', 'S', 'T', 'L'};
constexpr WORD kFormatVersion = 1;
constexpr const char16_t* kResourceType = u"TYPELIB";

struct Type {
  TYPEKIND kind;
  WORD flags;
  GUID guid;
  WORD major;
  WORD minor;
  std::u16string name;
};

struct Library {
  TLIBATTR attributes;
  std::u16string name;
  std::vector<Type> types;
};

// --- The file form.

class Writer {
 public:
  // Values go out as they lie in memory, so the form has the byte order of the machine.
  void Word(WORD value) { Raw(&value, sizeof value); }
  void Dword(DWORD value) { Raw(&value, sizeof value); }
  void Guid(const GUID& guid) { Raw(&guid, sizeof guid); }
  void Name(const char16_t* name) {
    const std::u16string text = name ? name : u"";
    // The prefix counts UTF-16 units, not bytes, and there is no terminator. Zero bytes then pad
    // to a multiple of 4: the library's own name has its length word at offset 38, so with 3 units
    // it ends at 46 and is padded to 48.
    Word(static_cast<WORD>(text.size()));
    Raw(text.data(), text.size() * sizeof(char16_t));
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  std::vector<BYTE> bytes_;
};

// Reads what a file or resource holds; every read is checked against the end.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool Word(WORD& value) { return Raw(&value, sizeof value); }
  bool Dword(DWORD& value) { return Raw(&value, sizeof value); }
  bool Guid(GUID& guid) { return Raw(&guid, sizeof guid); }
  bool Name(std::u16string& name) {
    WORD units = 0;
    if (!Word(units)) return false;
    name.resize(units);
    if (!Raw(name.data(), units * sizeof(char16_t))) return false;
    // Positions here start after the 4-byte magic while the Writer counts it in; both agree modulo
    // 4, so the same padding is skipped. The values of the padding bytes are not checked.
    while (at_ % 4) {
      if (at_ >= size_) return false;
      ++at_;
    }
    return true;
  }
  bool Raw(void* out, size_t size) {
    // Compared with the bytes left rather than as `at_ + size`, which could overflow. A refused
    // read does not advance.
    if (size > size_ - at_) return false;
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  bool AtEnd() const { return at_ == size_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

// Kinds that must carry a GUID; other kinds may leave it null.
bool HasId(TYPEKIND kind) {
  return kind == TKIND_INTERFACE || kind == TKIND_DISPATCH || kind == TKIND_COCLASS;
}

// Turns the bytes into a Library, setting `out` only on success. Wrong magic or format version
// gives TYPE_E_UNSUPFORMAT; content cut short or inconsistent after the magic gives
// TYPE_E_INVDATAREAD.
HRESULT Parse(const BYTE* data, size_t size, std::shared_ptr<const Library>& out) {
  // The size test comes first, so an empty input is refused before `data` is touched.
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return TYPE_E_UNSUPFORMAT;
  }
  Reader reader(data + sizeof kMagic, size - sizeof kMagic);
  WORD format = 0;
  WORD count = 0;
  if (!reader.Word(format)) return TYPE_E_INVDATAREAD;
  if (format != kFormatVersion) return TYPE_E_UNSUPFORMAT;
  auto library = std::make_shared<Library>();
  TLIBATTR& attributes = library->attributes;
  DWORD lcid = 0;
  DWORD syskind = 0;
  // The order of these reads is the layout, and matches the order of writes in BuildTypeLibrary.
  if (!reader.Word(count) || !reader.Guid(attributes.guid) ||
      !reader.Word(attributes.wMajorVerNum) || !reader.Word(attributes.wMinorVerNum) ||
      !reader.Dword(lcid) || !reader.Dword(syskind) || !reader.Word(attributes.wLibFlags) ||
      !reader.Name(library->name)) {
    return TYPE_E_INVDATAREAD;
  }
  attributes.lcid = lcid;
  attributes.syskind = static_cast<SYSKIND>(syskind);
  if (IsEqualGUID(attributes.guid, GUID_NULL) || library->name.empty() ||
      (syskind != SYS_WIN32 && syskind != SYS_WIN64)) {
    return TYPE_E_INVDATAREAD;
  }
  for (WORD i = 0; i < count; ++i) {
    Type type{};
    WORD kind = 0;
    if (!reader.Word(kind) || !reader.Word(type.flags) || !reader.Guid(type.guid) ||
        !reader.Word(type.major) || !reader.Word(type.minor) || !reader.Name(type.name)) {
      return TYPE_E_INVDATAREAD;
    }
    // Range-checked while still a number, before the cast to the enumeration.
    if (kind >= TKIND_MAX || type.name.empty()) return TYPE_E_INVDATAREAD;
    type.kind = static_cast<TYPEKIND>(kind);
    if (HasId(type.kind) && IsEqualGUID(type.guid, GUID_NULL)) return TYPE_E_INVDATAREAD;
    for (const Type& other : library->types) {
      // A GUID may occur once, so GetTypeInfoOfGuid has one answer; null GUIDs are exempt and may
      // repeat.
      if (!IsEqualGUID(type.guid, GUID_NULL) && IsEqualGUID(other.guid, type.guid)) {
        return TYPE_E_INVDATAREAD;
      }
    }
    library->types.push_back(std::move(type));
  }
  // Bytes left over mean that the count and the content disagree.
  if (!reader.AtEnd()) return TYPE_E_INVDATAREAD;
  out = std::move(library);
  return S_OK;
}

// --- The loaded objects.

HRESULT Documentation(const std::u16string& name, BSTR* pBstrName, BSTR* pBstrDocString,
                      DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  // The form holds no help texts, so these outputs are cleared; each output pointer may be null.
  if (pBstrDocString) *pBstrDocString = nullptr;
  if (pdwHelpContext) *pdwHelpContext = 0;
  if (pBstrHelpFile) *pBstrHelpFile = nullptr;
  if (pBstrName) {
    *pBstrName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!*pBstrName) return E_OUTOFMEMORY;
  }
  return S_OK;
}

class TypeLib;

// One type of a library, named by its index. GetTypeInfo checked the index and the Library never
// changes after Parse, so the methods use it without a check.
class TypeInfo final : public platform::ComObject<TypeInfo, ITypeInfo> {
 public:
  TypeInfo(std::shared_ptr<const Library> library, UINT index)
      : library_(std::move(library)), index_(index) {}

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_INVALIDARG;
    const Type& type = library_->types[index_];
    auto* attributes = new (std::nothrow) TYPEATTR{
        type.guid, library_->attributes.lcid, type.kind, type.flags, type.major, type.minor};
    if (!attributes) return E_OUTOFMEMORY;
    *ppTypeAttr = attributes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(LONG memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;  // members are not kept
    return Documentation(library_->types[index_].name, pBstrName, pBstrDocString, pdwHelpContext,
                         pBstrHelpFile);
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }

 private:
  std::shared_ptr<const Library> library_;
  UINT index_;
};

// Hands out types by index or GUID; each successful GetTypeInfo call makes a new object.
class TypeLib final : public platform::ComObject<TypeLib, ITypeLib> {
 public:
  explicit TypeLib(std::shared_ptr<const Library> library) : library_(std::move(library)) {}

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
    return static_cast<UINT>(library_->types.size());
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = new (std::nothrow) TypeInfo(library_, index);
    return *ppTInfo ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = library_->types[index].kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
    if (!ppTinfo) return E_INVALIDARG;
    *ppTinfo = nullptr;
    for (UINT i = 0; i < library_->types.size(); ++i) {
      // A null GUID matches nothing, since several types may have one.
      if (!IsEqualGUID(guid, GUID_NULL) && IsEqualGUID(library_->types[i].guid, guid)) {
        return GetTypeInfo(i, ppTinfo);
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    *ppTLibAttr = new (std::nothrow) TLIBATTR(library_->attributes);
    return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    // -1 names the library itself; 0 and up name its types.
    if (index == -1) {
      return Documentation(library_->name, pBstrName, pBstrDocString, pdwHelpContext,
                           pBstrHelpFile);
    }
    if (index < 0 || static_cast<size_t>(index) >= library_->types.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    return Documentation(library_->types[static_cast<size_t>(index)].name, pBstrName,
                         pBstrDocString, pdwHelpContext, pBstrHelpFile);
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

 private:
  std::shared_ptr<const Library> library_;
};

// Makes a new TypeLib over the same Library, so the result is not the object this type came from.
// `pIndex` is optional.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  if (!ppTLib) return E_INVALIDARG;
  *ppTLib = new (std::nothrow) TypeLib(library_);
  if (!*ppTLib) return E_OUTOFMEMORY;
  if (pIndex) *pIndex = index_;
  return S_OK;
}

// --- Loading.

// The module's resource; TYPE_E_CANTLOADLIBRARY when the path names no module.
HRESULT FromModule(LPCOLESTR file, std::shared_ptr<const Library>& out) {
  // A module already loaded is used without taking a reference; one loaded here is remembered in
  // `loaded` and freed below.
  HMODULE module = GetModuleHandleW(file);
  HMODULE loaded = nullptr;
  if (!module) module = loaded = LoadLibraryExW(file, nullptr, 0);
  if (!module) return TYPE_E_CANTLOADLIBRARY;
  // Also the answer for a module without the resource, which sends LoadTypeLibEx on to FromFile.
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), kResourceType)) {
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    const DWORD size = SizeofResource(module, resource);
    // Parse copies what it keeps, so the module may be unloaded afterwards.
    hr = data ? Parse(data, size, out) : TYPE_E_CANTLOADLIBRARY;
  }
  if (loaded) FreeLibrary(loaded);
  return hr;
}

// A type-library file; TYPE_E_CANTLOADLIBRARY when there is none to read.
HRESULT FromFile(LPCOLESTR file, std::shared_ptr<const Library>& out) {
  std::ifstream in(platform::TranslatePath(std::u16string_view(file)), std::ios::binary);
  if (!in) return TYPE_E_CANTLOADLIBRARY;
  const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (in.bad()) return TYPE_E_CANTLOADLIBRARY;
  return Parse(bytes.data(), bytes.size(), out);
}

// --- Registration.

std::u16string GuidText(REFGUID guid) {
  // Room for 38 characters, braces included, plus the terminator.
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

std::u16string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return platform::Utf8ToUtf16(text);
}

HRESULT FromStatus(LSTATUS status) {
  return status == static_cast<LSTATUS>(ERROR_SUCCESS)
             ? S_OK
             : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Creates the key if needed and sets its default value. The size is in bytes and counts the
// terminator: "Demo" takes 10.
LSTATUS SetText(HKEY root, const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return status;
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

// The classes root of the machine or of the current user, open for the call.
class Classes {
 public:
  explicit Classes(bool user) {
    if (!user) {
      // A predefined root, not opened here, so `owned_` stays false and the destructor leaves it
      // open.
      key_ = HKEY_CLASSES_ROOT;
      return;
    }
    status_ = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    owned_ = status_ == static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  ~Classes() {
    if (owned_) RegCloseKey(key_);
  }
  Classes(const Classes&) = delete;
  Classes& operator=(const Classes&) = delete;
  // Must be checked before `key()` is used: for a user the open can fail.
  LSTATUS status() const { return status_; }
  HKEY key() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = ERROR_SUCCESS;
  bool owned_ = false;
};

// Removes one version of a library; a version that is not there counts as removed. For major 1,
// minor 10 the key ends in `1.a`, as both parts are hexadecimal.
HRESULT Unregister(bool user, REFGUID libID, WORD major, WORD minor) {
  Classes classes(user);
  if (classes.status() != static_cast<LSTATUS>(ERROR_SUCCESS)) return FromStatus(classes.status());
  const std::u16string libraryKey = u"TypeLib\\" + GuidText(libID);
  LSTATUS status =
      RegDeleteTreeW(classes.key(), (libraryKey + u"\\" + Hex(major) + u"." + Hex(minor)).c_str());
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS) &&
      status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
    return FromStatus(status);
  }
  // The library's key goes with its last version; other versions keep it.
  HKEY key = nullptr;
  // A library key that cannot be opened ends the work with success, as the version itself is gone
  // by now.
  if (RegOpenKeyExW(classes.key(), libraryKey.c_str(), 0, KEY_READ, &key) !=
      static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return S_OK;
  }
  DWORD subkeys = 0;
  status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return FromStatus(status);
  if (subkeys == 0) status = RegDeleteTreeW(classes.key(), libraryKey.c_str());
  // Not found here means that the empty key was deleted by someone else in the meantime, which is
  // the result wanted.
  return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) ? S_OK : FromStatus(status);
}

// Works through the ITypeLib interface alone, so the library need not be the class above. The
// registry is left as it was until the attributes and name have been read.
HRESULT Register(bool user, ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (!library || !fullPath || !*fullPath) return E_INVALIDARG;
  TLIBATTR* attributes = nullptr;
  HRESULT hr = library->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  // Copied so the attributes can go back at once, whatever fails later.
  const TLIBATTR attr = *attributes;
  library->ReleaseTLibAttr(attributes);
  if (attr.syskind != SYS_WIN32 && attr.syskind != SYS_WIN64) return TYPE_E_INVDATAREAD;
  BSTR name = nullptr;
  hr = library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  const std::u16string libraryName(name ? name : u"", name ? SysStringLen(name) : 0);
  SysFreeString(name);

  // The whole version key goes first, so no value of an earlier registration stays, such as a
  // HELPDIR when `helpDir` is now null. Entries for other locales or platforms of this version go
  // too.
  hr = Unregister(user, attr.guid, attr.wMajorVerNum, attr.wMinorVerNum);
  if (FAILED(hr)) return hr;
  Classes classes(user);
  if (classes.status() != static_cast<LSTATUS>(ERROR_SUCCESS)) return FromStatus(classes.status());
  const std::u16string key = u"TypeLib\\" + GuidText(attr.guid) + u"\\" + Hex(attr.wMajorVerNum) +
                             u"." + Hex(attr.wMinorVerNum);
  // For lcid 0x409 and SYS_WIN64 this is `\409\win64`.
  const std::u16string platformKey =
      u"\\" + Hex(attr.lcid) + (attr.syskind == SYS_WIN32 ? u"\\win32" : u"\\win64");
  LSTATUS status = SetText(classes.key(), key, libraryName);
  // Each further step runs only while `status` is still zero, ERROR_SUCCESS, so the first failure
  // is the one returned.
  if (!status) status = SetText(classes.key(), key + platformKey, fullPath);
  if (!status) {
    status = SetText(classes.key(), key + u"\\FLAGS",
                     platform::Utf8ToUtf16(std::to_string(attr.wLibFlags)));
  }
  if (!status && helpDir) status = SetText(classes.key(), key + u"\\HELPDIR", helpDir);
  return FromStatus(status);
}

}  // namespace

// Registers only for REGKIND_REGISTER, and then a failed registration fails the load too. A module
// whose resource does not parse gives that error without a second try as a file.
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  if (!szFile || !*szFile) return E_INVALIDARG;
  std::shared_ptr<const Library> library;
  HRESULT hr = FromModule(szFile, library);
  if (hr == TYPE_E_CANTLOADLIBRARY) hr = FromFile(szFile, library);
  if (FAILED(hr)) return hr;
  auto* object = new (std::nothrow) TypeLib(std::move(library));
  if (!object) return E_OUTOFMEMORY;
  if (regkind == REGKIND_REGISTER) {
    hr = RegisterTypeLib(object, szFile, nullptr);
    if (FAILED(hr)) {
      object->Release();
      return hr;
    }
  }
  *pptlib = object;
  return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  return Register(false, ptlib, szFullPath, szHelpDir);
}

HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir) {
  return Register(true, ptlib, szFullPath, szHelpDir);
}

// The locale and platform are ignored: the version goes with all its entries.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID, SYSKIND) {
  return Unregister(false, libID, wVerMajor, wVerMinor);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID,
                                 SYSKIND) {
  return Unregister(true, libID, wMajorVerNum, wMinorVerNum);
}

namespace platform {

// Makes none of Parse's checks: a description that Parse would refuse, such as one with an empty
// name, is found out at loading.
std::vector<BYTE> BuildTypeLibrary(const TypeLibraryDescription& library) {
  Writer w;
  w.Raw(kMagic, sizeof kMagic);
  w.Word(kFormatVersion);
  w.Word(static_cast<WORD>(library.types.size()));
  w.Guid(library.libid);
  w.Word(library.major);
  w.Word(library.minor);
  w.Dword(library.lcid);
  w.Dword(static_cast<DWORD>(library.syskind));
  w.Word(library.flags);
  w.Name(library.name);
  for (const TypeDescription& type : library.types) {
    w.Word(static_cast<WORD>(type.kind));
    w.Word(type.flags);
    w.Guid(type.guid);
    w.Word(type.major);
    w.Word(type.minor);
    w.Name(type.name);
  }
  return w.Take();
}

void RegisterTypeLibraryResource(const void* moduleAddress, const char16_t* moduleName,
                                 const TypeLibraryDescription& library) {
  // Kept for the life of the process, as a module's own resource data is.
  static std::mutex* mutex = new std::mutex;
  // A deque does not move its elements when it grows at the end, so `block` and its data stay
  // where RegisterResourceOf was told they are.
  static std::deque<std::vector<BYTE>>* blocks = new std::deque<std::vector<BYTE>>;
  std::lock_guard<std::mutex> lock(*mutex);
  const std::vector<BYTE>& block = blocks->emplace_back(BuildTypeLibrary(library));
  // Id 1 and kResourceType are what FromModule looks for.
  RegisterResourceOf(moduleAddress, moduleName, kResourceType, 1, block.data(), block.size());
}

}  // namespace platform
