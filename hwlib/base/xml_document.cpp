/*
 * Reads typed settings from an XML document that comes from a file or, failing that, from a
 * resource of a loaded module. Load has to succeed first; until then the getters return false. The
 * typed getters all fetch their text through the narrow GetString, which finds a section and then
 * a key in it, and convert it afterwards. A getter that returns false leaves its output untouched,
 * so a caller can preset a default.
 */
#include "hwlib/base/xml_document.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "hwlib/base/text_conversion.h"
#include "platform/win32/windows.h"

namespace {

// The first element named `name` in document order (as getElementsByTagName(name) item 0).
const tinyxml2::XMLElement* FindFirstElement(const tinyxml2::XMLNode* node, const char* name) {
  for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    // Tests an element before descending into it, and descends before moving to its sibling; this
    // yields document order at any depth.
    if (const tinyxml2::XMLElement* element = child->ToElement()) {
      if (std::strcmp(element->Name(), name) == 0) return element;
      if (const tinyxml2::XMLElement* found = FindFirstElement(element, name)) return found;
    }
  }
  return nullptr;
}

// All text below a node, in document order; comments are not text.
void CollectText(const tinyxml2::XMLNode* node, std::string& out) {
  for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    // Texts of nested elements are joined without a separator, so 1, a child holding 2, and 3 give
    // "123".
    if (const tinyxml2::XMLText* text = child->ToText()) {
      out += text->Value();
    } else if (child->ToElement()) {
      CollectText(child, out);
    }
  }
}

// Text made only of white space gives an empty string, because the second loop stops at begin.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Returns -1 for any other character, which GetUInt takes as the end of the number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {
HMODULE FindResourceModule(const std::u16string& moduleName);
}  // namespace

// A null name becomes an empty string, and the load steps treat an empty name as a source that was
// not given.
XmlDocument::XmlDocument(const char* file, int resource, const char* module)
    : fileName(Utf8ToWide(file ? file : "")),
      resourceId(resource),
      moduleName(Utf8ToWide(module ? module : "")) {}

XmlDocument::XmlDocument(const char16_t* file, int resource, const char16_t* module)
    : fileName(file ? file : u""), resourceId(resource), moduleName(module ? module : u"") {}

// Defined where tinyxml2.h is included, so the complete type is available when the document is
// destroyed.
XmlDocument::~XmlDocument() = default;

bool XmlDocument::Load() {
  // Allows one attempt per object: a later call returns false even after a successful load, and
  // the loaded content stays usable.
  if (created) return false;
  document = std::make_unique<tinyxml2::XMLDocument>();
  created = true;
  // The resource is tried when the file is absent, unreadable or not well-formed; parsing again
  // replaces whatever the failed attempt left in the document.
  loaded = LoadFromFile() || LoadFromResource();
  return loaded;
}

bool XmlDocument::LoadFromFile() {
  if (fileName.empty()) return false;
  std::ifstream in(platform::TranslatePath(fileName), std::ios::binary);
  if (!in) return false;
  // The buffer may end with this function, since tinyxml2 parses its own copy of the text.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(text.data(), text.size());
}

namespace {

// The library answers to both of its module names: whichever name a document is looked up under,
// the library's own module carries it when no module of that name is loaded.
HMODULE FindResourceModule(const std::u16string& moduleName) {
  HMODULE module = GetModuleHandleW(moduleName.c_str());
  if (module) return module;
  if (moduleName != u"ZANTO1_5.dll" && moduleName != u"ZANTO_DLL.dll") return nullptr;
  // Serves only as an address inside this module, from which the system call below finds the
  // module's handle.
  static const int self = 0;
  // The reference count stays unchanged, as with GetModuleHandleW, so no caller has to free the
  // handle.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&self), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace

bool XmlDocument::LoadFromResource() {
  if (moduleName.empty()) return false;
  HMODULE module = FindResourceModule(moduleName);
  if (!module) return false;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
  if (!resource) return false;
  HGLOBAL data = LoadResource(module, resource);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return false;
  // The size is passed along because resource data need not end with a terminator.
  return Parse(static_cast<const char*>(bytes), SizeofResource(module, resource));
}

bool XmlDocument::Parse(const char* text, size_t size) {
  return document->Parse(text, size) == tinyxml2::XML_SUCCESS;
}

// Searches only the direct children of the first element named as the section. The first of
// several equal keys wins, and an empty element counts as found with an empty text.
bool XmlDocument::GetString(const char* section, const char* key, std::string& out) const {
  if (!loaded || !document || !section || !key) return false;
  const tinyxml2::XMLElement* sectionElement = FindFirstElement(document.get(), section);
  if (!sectionElement) return false;
  for (const tinyxml2::XMLElement* child = sectionElement->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    if (std::strcmp(child->Name(), key) == 0) {
      std::string text;
      CollectText(child, text);
      out = Trim(text);
      return true;
    }
  }
  return false;
}

bool XmlDocument::GetString(const char* section, const char* key, std::u16string& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;
  out = Utf8ToWide(text);
  return true;
}

// Accepts "true" and "false" in any letter case; other texts, such as "1" or "yes", count as
// missing.
bool XmlDocument::GetBool(const char* section, const char* key, bool& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text == "TRUE") {
    out = true;
    return true;
  }
  if (text == "FALSE") {
    out = false;
    return true;
  }
  return false;
}

bool XmlDocument::GetUInt(const char* section, const char* key, uint32_t& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;

  // Hexadecimal digits are read up to the first other character, so "0x1Fg" gives 31 and a bare
  // "0x" gives 0.
  if (text.compare(0, 2, "0x") == 0) {
    int64_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) break;
      value = value * 16 + digit;
      // Clamping after each digit keeps the 64-bit value from overflowing however long the text
      // is; "0xFFFFFFFF" ends as 0x7FFFFFFF.
      if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    }
    out = static_cast<uint32_t>(value);
    return true;
  }

  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // At least one digit is required, so an empty text or a lone sign fails.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  // Limits of a signed 32-bit number; beyond them the value counts as missing.
  const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                 : int64_t(std::numeric_limits<int32_t>::max());
  int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Tested per digit, before the magnitude can outgrow 64 bits: "2147483648" fails, while
    // "-2147483648" just fits. Characters after the digits are ignored.
    if (magnitude > limit) return false;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  // Negative numbers keep their 32-bit pattern: "-1" is stored as 0xFFFFFFFF.
  out = static_cast<uint32_t>(static_cast<int32_t>(value));
  return true;
}

bool XmlDocument::GetFloat(const char* section, const char* key, float& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an older ERANGE would
  // otherwise reject a good value.
  errno = 0;
  const float value = std::strtof(begin, &end);
  // Fails when no number was read or it is out of range; trailing characters are accepted, so
  // "1.5mm" gives 1.5.
  if (end == begin || errno == ERANGE) return false;
  out = value;
  return true;
}

bool XmlDocument::GetInt64(const char* section, const char* key, int64_t& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed, so unlike in GetUInt a "0x10" stops at the x and gives 0.
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  out = value;
  return true;
}
