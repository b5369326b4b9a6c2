// An XML document of the library (config.xml, the command tables, the firmware-log event tables):
// read from a file of that name in the current directory when one is there, else from the RCDATA
// resource of that id carried by the named module. The library carries its documents under both
// of its names ("ZANTO1_5.dll", "ZANTO_DLL.dll") and finds them in its own module whichever name
// is asked for. No cache: every reader loads its own copy, so a changed file takes effect at the
// next read.
//
// The DOM keeps child order, comments and attribute order as written. One document per reader and
// thread; documents on different threads share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

class XmlDocument {
 public:
  // fileName relative to the current directory (".\config.xml"); moduleName as the module's file
  // name ("ZANTO1_5.dll").
  XmlDocument(const char* fileName, int resourceId, const char* moduleName);
  XmlDocument(const char16_t* fileName, int resourceId, const char16_t* moduleName);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Loads the file, else the resource. False when neither is there or the text does not parse, and
  // on a second call. The result is also kept in `loaded`.
  bool Load();

  // Value of the first child element named `key` of the first element named `section` (names
  // case-sensitive, comments skipped). Each returns false and leaves `out` untouched when the
  // document is not loaded, the section or key is missing or the text has the wrong form.
  bool GetString(const char* section, const char* key, std::u16string& out) const;
  bool GetString(const char* section, const char* key, std::string& out) const;
  // "TRUE" / "FALSE" in any letter case.
  bool GetBool(const char* section, const char* key, bool& out) const;
  // Decimal (sign and leading blanks accepted, a negative value kept as its bit pattern), or
  // hexadecimal after "0x" (at most 0x7FFFFFFF). Digits up to the first other character count.
  // A decimal value outside the 32-bit range counts as missing.
  bool GetUInt(const char* section, const char* key, uint32_t& out) const;
  // Decimal numbers; out of range counts as missing.
  bool GetFloat(const char* section, const char* key, float& out) const;
  bool GetInt64(const char* section, const char* key, int64_t& out) const;

  // The parsed document, for readers of the command and event tables; null until loaded.
  tinyxml2::XMLDocument* Document() const { return loaded ? document.get() : nullptr; }

  std::unique_ptr<tinyxml2::XMLDocument> document;
  bool created = false;
  std::u16string fileName;
  int resourceId = 0;
  std::u16string moduleName;
  bool loaded = false;

 private:
  bool LoadFromFile();
  bool LoadFromResource();
  bool Parse(const char* text, size_t size);
};
