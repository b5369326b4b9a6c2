/*
 * Turns the binary GVD record into readable text, guided by a layout read from XML. Loading picks
 * a document by camera generation, finds its GVD command and makes one field object per section,
 * each knowing its offset, size, title and name. Formatting then hands the record to those
 * objects, one line per field or a single field by name. The record comes as a bare pointer, so it
 * must cover the furthest field end, kept in m_totalSize. Loading appends to the field list, so a
 * second load on the same layout would repeat its lines.
 */
#include "hwlib/hal/command/gvd_layout.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <algorithm>

#include "hwlib/base/log_service.h"
#include "hwlib/base/xml_document.h"

namespace {

bool SizeIn(int32_t size, std::initializer_list<int32_t> allowed) {
  for (int32_t a : allowed) {
    if (size == a) return true;
  }
  return false;
}

// The buffer must hold kValueChars. snprintf returns the length it wanted to write, so a result
// equal to kValueChars already means the text was cut, and counts as failure.
template <typename... Args>
bool Print(char* out, const char* format, Args... args) {
  int n = std::snprintf(out, GvdField::kValueChars, format, args...);
  return n >= 0 && n < GvdField::kValueChars;
}

// Walks from the last byte down, so the first byte ends up lowest: 34 12 gives 0x1234. Sizes above
// 4 would push high bytes out of the result.
uint32_t LittleEndian(const unsigned char* p, int32_t size) {
  uint32_t v = 0;
  for (int32_t i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The first byte ends up highest: 12 34 gives 0x1234.
uint32_t BigEndian(const unsigned char* p, int32_t size) {
  uint32_t v = 0;
  for (int32_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// The Size bytes as text, ending at the first zero byte.
bool PrintText(const unsigned char* p, int32_t size, char* out) {
  const void* zero = std::memchr(p, 0, static_cast<size_t>(size));
  size_t len = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - p)
                    : static_cast<size_t>(size);
  // A text of exactly kValueChars bytes is refused too, because the terminator would not fit.
  if (len >= static_cast<size_t>(GvdField::kValueChars)) return false;
  std::memcpy(out, p, len);
  out[len] = '\0';
  return true;
}

// Declares a formatter that inherits GvdField's constructor; each FormatValue is defined below. In
// these, a size the format does not know is a failure, reported before the record is read.
#define GVD_FIELD_CLASS(Class)                                            \
  class Class : public GvdField {                                         \
   public:                                                                \
    using GvdField::GvdField;                                             \
    bool FormatValue(const unsigned char* gvd, char* out) const override; \
  };

GVD_FIELD_CLASS(ChangeSetVersionGvdField)
GVD_FIELD_CLASS(MajorMinorVersionGvdField)
GVD_FIELD_CLASS(HexByteGvdField)
GVD_FIELD_CLASS(MorvelaVersionGvdField)
GVD_FIELD_CLASS(BoolGvdField)
GVD_FIELD_CLASS(DecByteGvdField)
GVD_FIELD_CLASS(HexNumberGvdField)
GVD_FIELD_CLASS(WideMajorMinorVersionGvdField)
GVD_FIELD_CLASS(AsciiGvdField)
GVD_FIELD_CLASS(BarCodeSerialGvdField)
GVD_FIELD_CLASS(UlongNumberGvdField)
GVD_FIELD_CLASS(HexReversedGvdField)
GVD_FIELD_CLASS(Serial2CamGvdField)
GVD_FIELD_CLASS(HwEnumGvdField)
#undef GVD_FIELD_CLASS

bool ChangeSetVersionGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (Size != 8) return false;
  const unsigned char* f = gvd + Offset;
  return Print(out, "%u.%u.%u.%u", f[3], f[2], f[1], f[0]);
}

bool MajorMinorVersionGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  // The minor number is stored before the major: 05 02 gives "2.5". In a 4-byte field the last two
  // bytes are ignored.
  if (!SizeIn(Size, {2, 4})) return false;
  const unsigned char* f = gvd + Offset;
  return Print(out, "%u.%u", f[1], f[0]);
}

bool HexByteGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (!SizeIn(Size, {1, 2, 4})) return false;
  // Shows only the field's last byte: offset 10 with size 4 prints byte 13. There is no padding,
  // so 0x0A prints as "A".
  return Print(out, "%X", gvd[Offset + Size - 1]);
}

bool MorvelaVersionGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (Size != 4) return false;
  uint32_t v = LittleEndian(gvd + Offset, 4);
  // The number holds major times 100 plus minor: 1234 prints "12.34". The minor part is not
  // padded, so 1205 prints "12.5".
  return Print(out, "%u.%u", v / 100, v % 100);
}

bool BoolGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (!SizeIn(Size, {1, 4})) return false;
  // A non-zero value in any of the bytes counts as TRUE.
  return Print(out, "%s", LittleEndian(gvd + Offset, Size) != 0 ? "TRUE" : "FALSE");
}

bool DecByteGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (Size != 1) return false;
  return Print(out, "%u", gvd[Offset]);
}

bool HexNumberGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (!SizeIn(Size, {1, 2, 4})) return false;
  // Reads the bytes in printed order, unlike HexReversedGvdField. The widths pad with spaces, not
  // zeros: 01 2F prints " 12F", and zero prints " 0" at every size.
  uint32_t v = BigEndian(gvd + Offset, Size);
  if (Size == 1 || v == 0) return Print(out, "%2X", v);
  if (Size == 2) return Print(out, "%4X", v);
  return Print(out, "%8X", v);
}

bool WideMajorMinorVersionGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (Size != 4) return false;
  const unsigned char* f = gvd + Offset;
  // Two 16-bit little-endian numbers, major first, which is the reverse of
  // MajorMinorVersionGvdField: 02 00 05 00 gives "2.5".
  return Print(out, "%u.%u", LittleEndian(f, 2), LittleEndian(f + 2, 2));
}

bool AsciiGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  return PrintText(gvd + Offset, Size, out);
}

bool BarCodeSerialGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (Size != 8) return false;
  const unsigned char* f = gvd + Offset;
  // Uses six of the eight bytes, two hex digits each, with a dash before the sixth.
  return Print(out, "%02X%02X%02X%02X%02X-%02X", f[0], f[1], f[2], f[3], f[4], f[5]);
}

bool UlongNumberGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  // Wider fields are accepted, but only their first eight bytes are read, little-endian.
  if (Size < 8) return false;
  unsigned long long v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | gvd[Offset + i];
  return Print(out, "%8llu", v);
}

bool HexReversedGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (!SizeIn(Size, {1, 2, 4})) return false;
  // The same bytes that HexNumberGvdField would print as " 12F" must be stored here as 2F 01, and
  // print as "12F" without padding.
  return Print(out, "%X", LittleEndian(gvd + Offset, Size));
}

bool Serial2CamGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  return PrintText(gvd + Offset, Size, out);
}

// Each range subtracts its first value to index its table: 13 gives index 1, "QSP3", and 201 gives
// "QSP10". The bounds must match the table lengths when a name is added.
const char* HwKindName(uint32_t value) {
  static const char* const kQsp2To8[] = {"QSP2", "QSP3", "QSP4", "QSP5", "QSP6", "QSP7", "QSP8"};
  static const char* const kPrq[] = {"PRQ14A", "PRQ14B", "PRQ14C", "PRQ15A", "PRQ15B", "PRQ15C"};
  static const char* const kQsp9To16[] = {"QSP9",  "QSP10", "QSP11", "QSP12",
                                          "QSP13", "QSP14", "QSP15", "QSP16"};
  if (value == 10) return "QSP";
  if (value >= 12 && value <= 18) return kQsp2To8[value - 12];
  if (value == 19) return "PRQ";
  if (value >= 20 && value <= 25) return kPrq[value - 20];
  if (value >= 200 && value <= 207) return kQsp9To16[value - 200];
  return "QSP1";  // 11 and every unknown kind
}

// Both documents hold this field 4 bytes wide; narrower ones are read the same way, little-endian.
bool HwEnumGvdField::FormatValue(const unsigned char* gvd, char* out) const {
  if (!SizeIn(Size, {1, 2, 4})) return false;
  return Print(out, "%s", HwKindName(LittleEndian(gvd + Offset, Size)));
}

// Gives all field classes one function signature, so that the type table can store plain function
// pointers.
template <typename T>
std::unique_ptr<GvdField> Make(int32_t offset, int32_t size, std::string title, std::string name) {
  return std::make_unique<T>(offset, size, std::move(title), std::move(name));
}

}  // namespace

// Succeeds without writing anything, so a caller must put an empty string in its buffer
// beforehand, as ToString does.
bool GvdField::FormatValue(const unsigned char*, char*) const { return true; }

bool ZantoDllVersion::FormatValue(const unsigned char*, char* out) const {
  return Print(out, "%u.%u.%u.%u", 2u, 15u, 25u, 0u);
}

std::unique_ptr<GvdField> MakeGvdField(const std::string& formatType, int32_t offset, int32_t size,
                                       std::string title, std::string name) {
  using Factory = std::unique_ptr<GvdField> (*)(int32_t, int32_t, std::string, std::string);
  // Maps the format type written in the XML to a class. The match is exact and case-sensitive, and
  // both bar code names lead to the same class.
  static const struct {
    const char* type;
    Factory make;
  } kTypes[] = {
      {"ChangeSetVersion", Make<ChangeSetVersionGvdField>},
      {"MajorMinorVersion", Make<MajorMinorVersionGvdField>},
      {"HexByte", Make<HexByteGvdField>},
      {"MorvelaVersion", Make<MorvelaVersionGvdField>},
      {"Bool", Make<BoolGvdField>},
      {"DecByte", Make<DecByteGvdField>},
      {"HexNumber", Make<HexNumberGvdField>},
      {"WideMajorMinorVersion", Make<WideMajorMinorVersionGvdField>},
      {"Ascii", Make<AsciiGvdField>},
      {"BarCodeSerial", Make<BarCodeSerialGvdField>},
      {"BarCodeSerial12Char", Make<BarCodeSerialGvdField>},
      {"UlongNumber", Make<UlongNumberGvdField>},
      {"HexNumberReversed", Make<HexReversedGvdField>},
      {"Serial2Cam", Make<Serial2CamGvdField>},
      {"HwEnum", Make<HwEnumGvdField>},
  };
  for (const auto& t : kTypes) {
    if (formatType == t.type) return t.make(offset, size, std::move(title), std::move(name));
  }
  // An unknown type gives null, which makes LoadFromDocument reject the whole document.
  return nullptr;
}

namespace {

// Searches depth-first in document order and returns the first match below `node`; the node itself
// is not tested. Comments and text are stepped over, as ToElement gives null for them.
const tinyxml2::XMLElement* FindElement(const tinyxml2::XMLNode* node, const char* name) {
  for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    const tinyxml2::XMLElement* element = child->ToElement();
    if (element == nullptr) continue;
    if (std::strcmp(element->Name(), name) == 0) return element;
    if (const tinyxml2::XMLElement* found = FindElement(element, name)) return found;
  }
  return nullptr;
}

// A whole decimal number, nothing else.
bool ParseDecimal(const char* text, int32_t& value) {
  // from_chars accepts neither leading blanks nor a plus sign, and reports overflow as an error.
  // Comparing the end pointer rejects trailing characters such as "12a". A minus sign does pass,
  // so the caller tests the range.
  std::string_view s(text);
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

bool GvdLayout::LoadFromCommandsXml(int cameraGeneration) {
  const char* fileName = nullptr;
  int resourceId = 0;
  switch (cameraGeneration) {
    case 0:
      fileName = ".\\Commands.xml";
      resourceId = 100;
      break;
    case 1:
      fileName = ".\\Commands1_5.xml";
      resourceId = 150;
      break;
    default:
      // An unlisted generation fails before any document is opened.
      return false;
  }
  XmlDocument document(fileName, resourceId, "ZANTO1_5.dll");
  if (!document.Load() || document.Document() == nullptr) return false;
  // The fields copy their strings, so nothing refers to the document once it is destroyed on
  // return.
  return LoadFromDocument(*document.Document());
}

bool GvdLayout::LoadFromDocument(const tinyxml2::XMLDocument& document) {
  const tinyxml2::XMLElement* commands = FindElement(&document, "Commands");
  if (commands == nullptr) return false;

  const tinyxml2::XMLElement* gvd = nullptr;
  for (const tinyxml2::XMLNode* node = commands->FirstChild(); node; node = node->NextSibling()) {
    const tinyxml2::XMLElement* command = node->ToElement();
    if (command == nullptr || std::strcmp(command->Name(), "Command") != 0) continue;
    // A command is recognised by the value of its first attribute, whatever that attribute is
    // called, so attribute order matters in the XML. A Command element without attributes met
    // before the GVD one fails the load.
    const tinyxml2::XMLAttribute* first = command->FirstAttribute();
    if (first == nullptr) return false;
    if (std::strcmp(first->Value(), "GVD") == 0) {
      gvd = command;
      break;
    }
  }
  if (gvd == nullptr) return false;

  // The sections are the children of the command's first child, whose name is not checked.
  const tinyxml2::XMLNode* readData = gvd->FirstChild();
  if (readData == nullptr) return false;
  for (const tinyxml2::XMLNode* node = readData->FirstChild(); node; node = node->NextSibling()) {
    // The attributes are taken by position: name, title, offset, size, format type.
    const char* values[5] = {};
    const tinyxml2::XMLElement* section = node->ToElement();
    const tinyxml2::XMLAttribute* attribute = section ? section->FirstAttribute() : nullptr;
    for (auto& value : values) {
      // Fewer than five attributes fails the load, and so does a child that is not an element,
      // such as a comment, because it yields no attribute at all.
      if (attribute == nullptr) return false;
      value = attribute->Value();
      attribute = attribute->Next();
    }
    int32_t offset = 0;
    int32_t size = 0;
    // Subtracting size from the limit avoids adding two large numbers from the file, which could
    // overflow. Size is already known to be positive when the subtraction runs.
    bool placed = ParseDecimal(values[2], offset) && ParseDecimal(values[3], size) && offset >= 0 &&
                  size > 0 && offset <= kMaxRecordSize - size;
    // Made before the placement is judged, so an unknown format type fails the load even for a
    // section that would be skipped.
    auto field = MakeGvdField(values[4], offset, size, values[1], values[0]);
    if (field == nullptr) return false;
    if (!placed) {
      // Formatting it would read outside the record the firmware answers.
      ZLOG_WARN("GVD section " << values[0] << " skipped: offset \"" << values[2] << "\", size \""
                               << values[3] << "\" outside the record");
      continue;
    }
    // Keeps the furthest end seen, since sections need not be in order: offset 20 with size 4
    // raises it to 24, and a later 0 with size 8 leaves it there.
    m_totalSize = std::max(m_totalSize, offset + size);
    m_fields.push_back(std::move(field));
  }
  // Added after the sections, so the library version is the last line of the text.
  m_fields.push_back(std::make_unique<ZantoDllVersion>());
  return true;
}

// Collects all lines before writing, so `out` stays untouched if one field fails or the text is
// too long. It needs room for kMaxTextChars plus the terminator.
bool GvdLayout::ToString(const unsigned char* gvd, char* out) const {
  if (out == nullptr) return false;
  std::string text;
  char value[GvdField::kValueChars];
  for (const auto& field : m_fields) {
    // Covers fields whose FormatValue writes nothing; without it they would repeat the previous
    // field's value.
    value[0] = '\0';
    if (!field->FormatValue(gvd, value)) return false;
    text += field->Title();
    text += value;
    text += '\n';
  }
  if (text.size() > static_cast<size_t>(kMaxTextChars)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool GvdLayout::GetFieldByName(const unsigned char* gvd, const char* name, char* out) const {
  if (name == nullptr || out == nullptr) return false;
  for (const auto& field : m_fields) {
    // The first field of that name wins, so a later duplicate cannot be reached here. The buffer
    // must hold kValueChars.
    if (field->Name() == name) return field->FormatValue(gvd, out);
  }
  return false;
}
