// The reader of the library's one configuration file, "C://VELTA//config.xml": sections are
// elements of the root, their child elements carry the values as text. Each user makes its own
// reader and loads the file itself; a reader is used on the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

inline constexpr const char* kConfigFilePath = "C://VELTA//config.xml";

class ConfigReader {
 public:
  ConfigReader();
  ~ConfigReader();
  ConfigReader(const ConfigReader&) = delete;
  ConfigReader& operator=(const ConfigReader&) = delete;

  // Joins the calling thread's COM apartment (single-threaded), makes the document and loads the
  // file; whether that succeeded.
  bool Load();

  // The text of the first child named `key` (exact case) of the first element named `section`.
  // Each fails without a loaded file, section or key, and then leaves `out` unchanged.
  bool GetString(const char* section, const char* key, std::string& out) const;
  // "TRUE" or "FALSE" in any case.
  bool GetBool(const char* section, const char* key, bool& out) const;
  // The whole leading number of the text (base 10 for the integers); a text without one, or a
  // number beyond the type's range, fails.
  bool GetInt(const char* section, const char* key, int32_t& out) const;
  bool GetInt64(const char* section, const char* key, int64_t& out) const;
  bool GetFloat(const char* section, const char* key, float& out) const;

 private:
  std::unique_ptr<tinyxml2::XMLDocument> m_document;
  bool m_loaded = false;
  bool m_comJoined = false;
};
