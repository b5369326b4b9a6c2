// The GVD version record: its layout per camera generation, read from the "GVD" command of the
// command tables (Commands.xml, Commands1_5.xml), and the formatting of a raw record as text.
//
// A layout is loaded once, before it is shared, and is read-only afterwards: ToString and
// GetFieldByName may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

// One field of the record. The record itself is never owned by a field.
class GvdField {
 public:
  // Every formatted value fits in this many characters, terminator included.
  static constexpr int kValueChars = 100;

  GvdField(int32_t offset, int32_t size, std::string title, std::string name)
      : Offset(offset), Size(size), m_title(std::move(title)), m_name(std::move(name)) {}
  virtual ~GvdField() = default;

  // Formats the field taken from gvd at Offset into out (kValueChars). False when Size does not
  // suit the format or the text does not fit.
  virtual bool FormatValue(const unsigned char* gvd, char* out) const;

  const std::string& Title() const { return m_title; }
  const std::string& Name() const { return m_name; }

  int32_t Offset;
  int32_t Size;

 private:
  std::string m_title;
  std::string m_name;
};

// Builds the formatter class for a FormatType text (exact, case-sensitive); null for an unknown
// one.
std::unique_ptr<GvdField> MakeGvdField(const std::string& formatType, int32_t offset, int32_t size,
                                       std::string title, std::string name);

// The pseudo field behind every layout: the library's own version.
class ZantoDllVersion : public GvdField {
 public:
  ZantoDllVersion() : GvdField(0, 0, "Zanto Dll Version", "DllVersion") {}
  bool FormatValue(const unsigned char* gvd, char* out) const override;
};

class GvdLayout {
 public:
  // The formatted record is at most this long; ToString's out holds one more character.
  static constexpr int kMaxTextChars = 1024;
  // A section must lie within the bytes one firmware answer can carry.
  static constexpr int32_t kMaxRecordSize = 1020;

  // Fills an empty layout with the layout of the generation (0 = 1.0, 1 = 1.5).
  bool LoadFromCommandsXml(int cameraGeneration);
  // The same from a parsed command-table document (the loader above ends here).
  bool LoadFromDocument(const tinyxml2::XMLDocument& document);

  // The whole record as "<title><value>\n" lines into out (at least kMaxTextChars + 1).
  bool ToString(const unsigned char* gvd, char* out) const;
  // One field, found by its exact name, into out (GvdField::kValueChars).
  bool GetFieldByName(const unsigned char* gvd, const char* name, char* out) const;

  // Bytes of raw record the layout describes: the largest Offset + Size.
  int32_t TotalSize() const { return m_totalSize; }
  const std::vector<std::unique_ptr<GvdField>>& Fields() const { return m_fields; }

 private:
  std::vector<std::unique_ptr<GvdField>> m_fields;
  int32_t m_totalSize = 0;
};
