/*
 * Loads an XML file into a document and looks values up by section and key. Load must come first;
 * until it succeeds, every getter fails. The typed getters all go through GetString and then
 * convert its text, and they write the output only once the conversion has succeeded. That lets a
 * caller preset the output with a default and ignore the result.
 */
#include "hwlib/legacy/base/config_reader.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

namespace {

// Searches depth first, so a match nested under an earlier sibling wins over a later one nearer
// the root. A section is therefore found at any depth, and names must match in case.
const tinyxml2::XMLElement* FindElement(const tinyxml2::XMLNode* node, const char* name) {
  for (const tinyxml2::XMLElement* child = node->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    if (std::string_view(child->Name()) == name) return child;
    if (const tinyxml2::XMLElement* below = FindElement(child, name)) return below;
  }
  return nullptr;
}

// The text of an element and everything below it, as a DOM node's text.
void AppendText(const tinyxml2::XMLNode* node, std::string& out) {
  for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (const tinyxml2::XMLText* text = child->ToText()) {
      out += text->Value();
    } else {
      // Comments have no text below them and add nothing, so a value written as 2, a comment, then
      // 50 reads as 250.
      AppendText(child, out);
    }
  }
}

// Trailing text is ignored: "250ms" gives 250, while "ms" fails because no character was consumed.
template <typename T, typename Parse>
bool ParseLeading(const std::string& text, T& out, Parse parse) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // The parsers set errno on a range error but do not clear it, so an old ERANGE would reject a
  // good number.
  errno = 0;
  const auto value = parse(begin, &end);
  if (end == begin || errno == ERANGE) return false;
  // Needed for the narrower types: 3000000000 fits the parser's 64 bits but not int32_t. lowest()
  // is used because min() of a float is its smallest positive normal value.
  if (value < std::numeric_limits<T>::lowest() || value > std::numeric_limits<T>::max()) {
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

}  // namespace

ConfigReader::ConfigReader() = default;

ConfigReader::~ConfigReader() {
  m_document.reset();
  // Only a successful join is balanced, and COM counts joins per thread, so the reader has to end
  // on the thread that called Load.
  if (m_comJoined) CoUninitialize();
}

bool ConfigReader::Load() {
  if (!m_comJoined) m_comJoined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  m_document = std::make_unique<tinyxml2::XMLDocument>();
  const std::string path = platform::TranslatePath(std::string_view(kConfigFilePath));
  // The old document is already gone here, so a failed reload leaves nothing readable.
  m_loaded = m_document->LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS;
  return m_loaded;
}

bool ConfigReader::GetString(const char* section, const char* key, std::string& out) const {
  if (!m_loaded || !section || !key) return false;
  const tinyxml2::XMLElement* element = FindElement(m_document.get(), section);
  if (!element) return false;
  // Only direct children count, and a key missing here is not looked for in a second section of
  // the same name.
  for (const tinyxml2::XMLNode* child = element->FirstChild(); child;
       child = child->NextSibling()) {
    const tinyxml2::XMLElement* value = child->ToElement();
    if (!value || std::string_view(value->Name()) != key) continue;
    std::string text;
    AppendText(value, text);
    out = text;
    return true;
  }
  return false;
}

bool ConfigReader::GetBool(const char* section, const char* key, bool& out) const {
  std::string text;
  if (!GetString(section, key, text)) return false;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "True" passes after the upper-casing; "1" or a value with spaces around it fails.
  if (text != "TRUE" && text != "FALSE") return false;
  out = text == "TRUE";
  return true;
}

bool ConfigReader::GetInt(const char* section, const char* key, int32_t& out) const {
  std::string text;
  return GetString(section, key, text) &&
         ParseLeading(text, out, [](const char* s, char** e) { return std::strtoll(s, e, 10); });
}

bool ConfigReader::GetInt64(const char* section, const char* key, int64_t& out) const {
  std::string text;
  return GetString(section, key, text) &&
         ParseLeading(text, out, [](const char* s, char** e) { return std::strtoll(s, e, 10); });
}

bool ConfigReader::GetFloat(const char* section, const char* key, float& out) const {
  std::string text;
  return GetString(section, key, text) &&
         ParseLeading(text, out, [](const char* s, char** e) { return std::strtod(s, e); });
}
