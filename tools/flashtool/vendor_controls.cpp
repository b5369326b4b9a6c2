/*
 * Moves the camera's vendor control set between the binary Zanto::OEMInfo and an XML file, with
 * ControlsVendorData, a tree of plain strings, in between. For saving, ToControlsVendorData turns
 * numbers into decimal text and WriteControlsVendorFile builds and stores the elements. For
 * loading, ReadControlsVendorFile fills the strings and FromControlsVendorData parses them over
 * the defaults. The readers match children in a fixed order, so the write functions and the name
 * lists in the read functions must stay in step. Missing elements are tolerated while reading, but
 * a missing number makes the later conversion throw.
 */
#include "tools/flashtool/vendor_controls.h"

#include <cstring>
#include <stdexcept>

#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tools/flashtool/flashtool_types.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace kolva::xml {

// Copies the id and text out of the document, so the exception stays usable after the document is
// destroyed during unwinding.
XmlDocumnetException::XmlDocumnetException(const XMLDocument& document)
    : errorId_(static_cast<int>(document.ErrorID())) {
  // This release gives one text (its id's name, the line and the detail): the first text.
  const char* text = document.ErrorStr();
  if (text != nullptr) first_ = text;
}

// The text is rebuilt in message_ on each call, so the returned pointer holds until the next call
// or the end of the exception. Error 3, for example, starts with "XML_ERROR_FILE_NOT_FOUND(3)
// occurred while processing the XML document: ".
const char* XmlDocumnetException::what() const noexcept {
  message_ =
      std::string(tinyxml2::XMLDocument::ErrorIDToName(static_cast<tinyxml2::XMLError>(errorId_))) +
      "(" + std::to_string(errorId_) + ") occurred while processing the XML document: ";
  if (!first_.empty()) message_ += first_;
  if (!second_.empty()) message_ += " [ " + second_ + " ]";
  return message_.c_str();
}

const char* XmlParseException::what() const noexcept {
  message_ = "Expected element '" + expected_ + "' but found '" + found_ + "'";
  return message_.c_str();
}

}  // namespace kolva::xml

namespace {

// Size of each descriptor name array in OEMInfo. NameText takes its argument as a reference to an
// array of exactly this size, so a field of another length does not compile.
constexpr size_t kNameBytes = 60;

// Nodes are created by doc and belong to it, so parent must come from the same document. An empty
// value still produces its element, which TextOf reads back as an empty string.
void AppendValue(XMLElement* parent, const char* name, const std::u16string& value,
                 XMLDocument& doc) {
  XMLElement* element = doc.NewElement(name);
  element->InsertEndChild(doc.NewText(WideToUtf8(value).c_str()));
  parent->InsertEndChild(element);
}

// Looks at the first child alone: an element that is empty, or that starts with a comment or a
// nested element, gives an empty string. The element itself must not be null.
std::u16string TextOf(const XMLElement* element) {
  const tinyxml2::XMLNode* first = element->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return {};
  return Utf8ToWide(first->Value());
}

// The comparison is case-sensitive, and a mismatch ends the whole read with an exception.
void CheckName(const XMLElement* element, const char* expected) {
  if (std::strcmp(element->Name(), expected) != 0) {
    throw kolva::xml::XmlParseException(expected, element->Name());
  }
}

// One cursor over the children: each listed name in turn takes the cursor element when it has
// that name, else stays empty.
template <typename Reader>
void MatchChildren(const XMLElement* element, std::initializer_list<const char*> names,
                   Reader read) {
  // With children OemId, DeviceId, the name VendorId finds DeviceId under the cursor and is
  // skipped; DeviceId then matches at index 2. With DeviceId before VendorId, the cursor stops at
  // VendorId after that name has passed, so all later names stay empty. An unknown child blocks
  // the cursor in the same way.
  const XMLElement* cursor = element->FirstChildElement();
  size_t index = 0;
  for (const char* name : names) {
    if (cursor == nullptr) break;
    if (std::strcmp(cursor->Name(), name) == 0) {
      read(index, cursor);
      cursor = cursor->NextSiblingElement();
    }
    // The index counts names, not children, so a skipped name still uses up its number and the
    // callers' pointer tables stay aligned.
    ++index;
  }
}

std::u16string Decimal(int64_t value) {
  const std::string text = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit.
  return std::u16string(text.begin(), text.end());
}

// A name text up to its first NUL, 60 bytes at most, strictly UTF-8.
std::u16string NameText(const char (&bytes)[kNameBytes]) {
  // A name that fills all 60 bytes has no NUL, so the length is bounded here and passed on
  // explicitly.
  const size_t length = strnlen(bytes, kNameBytes);
  if (length == 0) return {};
  // The first call measures and validates, the second fills the string. MB_ERR_INVALID_CHARS makes
  // a bad byte sequence fail instead of being replaced.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes,
                                       static_cast<int>(length), nullptr, 0);
  if (size <= 0) throw std::range_error("a name text of the vendor control set is not UTF-8");
  std::u16string out(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), out.data(),
                      size);
  return out;
}

// Base-10 reading as the standard conversions do it: leading white space and a sign, digits up to
// the first other character.
int64_t ReadMagnitude(const std::u16string& text, bool& negative, const char* what) {
  // For " -42x" this skips the blank, sets negative, returns 42 and ignores the x. Text with no
  // digit after the optional sign, such as "" or "-", throws invalid_argument.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') throw std::invalid_argument(what);
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Checked after each digit so that value cannot overflow 64 bits, however long the text.
    // 4294967296 itself still passes, so the callers apply their own exact limits.
    if (value > 0xFFFFFFFFll + 1) throw std::out_of_range(what);
  }
  return value;
}

// A minus sign wraps modulo 2^32, as stoul does with a 32-bit long: "-1" gives 4294967295. A
// magnitude above 4294967295 throws out_of_range.
uint32_t ToUnsigned(const std::u16string& text) {
  bool negative = false;
  const int64_t magnitude = ReadMagnitude(text, negative, "stoul");
  if (magnitude > 0xFFFFFFFFll) throw std::out_of_range("stoul");
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                  : static_cast<uint32_t>(magnitude);
}

int32_t ToSigned(const std::u16string& text) {
  bool negative = false;
  const int64_t magnitude = ReadMagnitude(text, negative, "stoi");
  // The sign is applied in 64 bits, so "-2147483648" is accepted while "2147483648" throws
  // out_of_range.
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi");
  return static_cast<int32_t>(value);
}

}  // namespace

// Gives the starting values that FromControlsVendorData then overwrites from the file. Fields it
// does not overwrite keep what is set here.
void SetDefaultOEMInfo(Zanto::OEMInfo& info) {
  // Zeroes the descriptor names as well, which makes them empty strings, along with any field not
  // assigned below. This needs OEMInfo to remain a plain structure.
  std::memset(&info, 0, sizeof(info));
  info.OemId = 0;
  info.VendorId = 0x7A3C;
  info.DeviceId = 0x0A66;
  info.UvcExposureTimeAbsoluteAutoControl = true;
  info.UvcExposureTimeAbsoluteControl = -6;
  info.UvcBacklightCompensationControl = 1;
  info.UvcBrightnessControl = 55;
  info.UvcContrastControl = 32;
  info.UvcGainControl = 64;
  info.UvcPowerLineFrequencyControl = 2;
  info.UvcHueControl = 0;
  info.UvcSaturationControl = 128;
  info.UvcSharpnessControl = 0;
  info.UvcGammaControl = 220;
  info.UvcWhiteBalanceTemperatureAutoControl = true;
  info.UvcWhiteBalanceTemperatureControl = 3200;
  info.EuLaserPower = 16;
  info.EuDepthAccuracy = 2;
  info.EuMotionVsRangeTrade = 0;
  info.EuPowerGear = 0;
  info.EuFilterOption = 5;
  info.EuConfidenceThreshold = 6;
}

// The text sits one level deeper than a plain value, inside a Text child, which is where
// ReadDescriptor looks for it. The element returned is not attached yet; the caller inserts it.
XMLElement* WriteDescriptor(const char* name, const std::u16string& text, XMLDocument& doc) {
  XMLElement* element = doc.NewElement(name);
  AppendValue(element, "Text", text, doc);
  return element;
}

// The children must be appended in the order of the name list in ReadVendorSpecific, or values are
// lost on reading.
XMLElement* WriteVendorSpecific(VendorSpecificData data, XMLDocument& doc) {
  XMLElement* element = doc.NewElement("VendorSpecific");
  // An empty version leaves its attribute out. Data made by ToControlsVendorData sets neither
  // version.
  if (!data.VerMajor.empty()) element->SetAttribute("VerMajor", WideToUtf8(data.VerMajor).c_str());
  if (!data.VerMinor.empty()) element->SetAttribute("VerMinor", WideToUtf8(data.VerMinor).c_str());
  AppendValue(element, "OemId", data.OemId, doc);
  AppendValue(element, "VendorId", data.VendorId, doc);
  AppendValue(element, "DeviceId", data.DeviceId, doc);
  element->InsertEndChild(WriteDescriptor("DescriptorDpt", data.DescriptorDpt, doc));
  element->InsertEndChild(WriteDescriptor("DescriptorRgb", data.DescriptorRgb, doc));
  element->InsertEndChild(WriteDescriptor("DescriptorDevName", data.DescriptorDevName, doc));
  element->InsertEndChild(WriteDescriptor("DescriptorOs", data.DescriptorOs, doc));
  return element;
}

// The order of these six values must equal the name list in ReadUvcExtSet.
XMLElement* WriteUvcExtSet(UvcExtSetData data, XMLDocument& doc) {
  XMLElement* element = doc.NewElement("UvcExtSet");
  AppendValue(element, "EuLaserPower", data.EuLaserPower, doc);
  AppendValue(element, "EuDepthAccuracy", data.EuDepthAccuracy, doc);
  AppendValue(element, "EuMotionVsRangeTrade", data.EuMotionVsRangeTrade, doc);
  AppendValue(element, "EuPowerGear", data.EuPowerGear, doc);
  AppendValue(element, "EuFilterOption", data.EuFilterOption, doc);
  AppendValue(element, "EuConfidenceThreshold", data.EuConfidenceThreshold, doc);
  return element;
}

// The order must equal the list in ReadUvcAptinaSet. The exposure and white balance values each
// come before their automatic switch.
XMLElement* WriteUvcAptinaSet(UvcAptinaSetData data, XMLDocument& doc) {
  XMLElement* element = doc.NewElement("UvcAptinaSet");
  AppendValue(element, "UvcExposureTimeAbsoluteControl", data.UvcExposureTimeAbsoluteControl, doc);
  AppendValue(element, "UvcExposureTimeAbsoluteAutoControl",
              data.UvcExposureTimeAbsoluteAutoControl, doc);
  AppendValue(element, "UvcBacklightCompensationControl", data.UvcBacklightCompensationControl,
              doc);
  AppendValue(element, "UvcBrightnessControl", data.UvcBrightnessControl, doc);
  AppendValue(element, "UvcContrastControl", data.UvcContrastControl, doc);
  AppendValue(element, "UvcGainControl", data.UvcGainControl, doc);
  AppendValue(element, "UvcPowerLineFrequencyControl", data.UvcPowerLineFrequencyControl, doc);
  AppendValue(element, "UvcHueControl", data.UvcHueControl, doc);
  AppendValue(element, "UvcSaturationControl", data.UvcSaturationControl, doc);
  AppendValue(element, "UvcSharpnessControl", data.UvcSharpnessControl, doc);
  AppendValue(element, "UvcGammaControl", data.UvcGammaControl, doc);
  AppendValue(element, "UvcWhiteBalanceTemperatureControl", data.UvcWhiteBalanceTemperatureControl,
              doc);
  AppendValue(element, "UvcWhiteBalanceTemperatureAutoControl",
              data.UvcWhiteBalanceTemperatureAutoControl, doc);
  return element;
}

// Builds the whole tree under one root without attaching it to doc; WriteControlsVendorFile does
// that. The three sections must keep this order for ReadControlsVendor.
XMLElement* WriteControlsVendor(ControlsVendorData data, XMLDocument& doc) {
  XMLElement* element = doc.NewElement("ControlsVendor");
  element->InsertEndChild(WriteVendorSpecific(data.vendorSpecific, doc));
  element->InsertEndChild(WriteUvcExtSet(data.uvcExtSet, doc));
  element->InsertEndChild(WriteUvcAptinaSet(data.uvcAptinaSet, doc));
  return element;
}

std::u16string ReadDescriptor(const char* name, const XMLElement* element) {
  (void)name;
  if (element == nullptr) return {};
  // The Text element has to be the first child element; with any other one in front, the
  // descriptor reads as empty.
  const XMLElement* text = element->FirstChildElement();
  if (text == nullptr || std::strcmp(text->Name(), "Text") != 0) return {};
  return TextOf(text);
}

// A null element gives default data, while an element of another name throws. The sections read
// below follow the same rule.
VendorSpecificData ReadVendorSpecific(const XMLElement* element) {
  VendorSpecificData data;
  if (element == nullptr) return data;
  CheckName(element, "VendorSpecific");
  // Attributes are looked up by name, so their order does not matter, unlike that of the child
  // elements.
  if (const char* major = element->Attribute("VerMajor")) data.VerMajor = Utf8ToWide(major);
  if (const char* minor = element->Attribute("VerMinor")) data.VerMinor = Utf8ToWide(minor);
  // The seven names in the list below are split over two tables: 0 to 2 are plain texts, 3 to 6
  // are descriptors. DescriptorRgb, at index 4, therefore goes to names[1].
  std::u16string* plain[] = {&data.OemId, &data.VendorId, &data.DeviceId};
  std::u16string* names[] = {&data.DescriptorDpt, &data.DescriptorRgb, &data.DescriptorDevName,
                             &data.DescriptorOs};
  static const char* const kNames[] = {"DescriptorDpt", "DescriptorRgb", "DescriptorDevName",
                                       "DescriptorOs"};
  MatchChildren(element,
                {"OemId", "VendorId", "DeviceId", "DescriptorDpt", "DescriptorRgb",
                 "DescriptorDevName", "DescriptorOs"},
                [&](size_t index, const XMLElement* child) {
                  if (index < 3) {
                    *plain[index] = TextOf(child);
                  } else {
                    *names[index - 3] = ReadDescriptor(kNames[index - 3], child);
                  }
                });
  return data;
}

UvcExtSetData ReadUvcExtSet(const XMLElement* element) {
  UvcExtSetData data;
  if (element == nullptr) return data;
  CheckName(element, "UvcExtSet");
  // Entry n receives the text of name n in the list below, so a field added or moved here must be
  // added or moved there too.
  std::u16string* values[] = {&data.EuLaserPower,         &data.EuDepthAccuracy,
                              &data.EuMotionVsRangeTrade, &data.EuPowerGear,
                              &data.EuFilterOption,       &data.EuConfidenceThreshold};
  MatchChildren(element,
                {"EuLaserPower", "EuDepthAccuracy", "EuMotionVsRangeTrade", "EuPowerGear",
                 "EuFilterOption", "EuConfidenceThreshold"},
                [&](size_t index, const XMLElement* child) { *values[index] = TextOf(child); });
  return data;
}

UvcAptinaSetData ReadUvcAptinaSet(const XMLElement* element) {
  UvcAptinaSetData data;
  if (element == nullptr) return data;
  CheckName(element, "UvcAptinaSet");
  // Pairs by position with the thirteen names below: index 0 is the exposure value, 1 its
  // automatic switch, 11 the white balance temperature and 12 its switch. A swap in one list alone
  // would store texts in the wrong fields without an error.
  std::u16string* values[] = {&data.UvcExposureTimeAbsoluteControl,
                              &data.UvcExposureTimeAbsoluteAutoControl,
                              &data.UvcBacklightCompensationControl,
                              &data.UvcBrightnessControl,
                              &data.UvcContrastControl,
                              &data.UvcGainControl,
                              &data.UvcPowerLineFrequencyControl,
                              &data.UvcHueControl,
                              &data.UvcSaturationControl,
                              &data.UvcSharpnessControl,
                              &data.UvcGammaControl,
                              &data.UvcWhiteBalanceTemperatureControl,
                              &data.UvcWhiteBalanceTemperatureAutoControl};
  MatchChildren(element,
                {"UvcExposureTimeAbsoluteControl", "UvcExposureTimeAbsoluteAutoControl",
                 "UvcBacklightCompensationControl", "UvcBrightnessControl", "UvcContrastControl",
                 "UvcGainControl", "UvcPowerLineFrequencyControl", "UvcHueControl",
                 "UvcSaturationControl", "UvcSharpnessControl", "UvcGammaControl",
                 "UvcWhiteBalanceTemperatureControl", "UvcWhiteBalanceTemperatureAutoControl"},
                [&](size_t index, const XMLElement* child) { *values[index] = TextOf(child); });
  return data;
}

// A section missing from the file leaves its strings at their defaults and is not an error here.
ControlsVendorData ReadControlsVendor(const XMLElement* element) {
  ControlsVendorData data;
  if (element == nullptr) return data;
  CheckName(element, "ControlsVendor");
  MatchChildren(element, {"VendorSpecific", "UvcExtSet", "UvcAptinaSet"},
                [&](size_t index, const XMLElement* child) {
                  if (index == 0) data.vendorSpecific = ReadVendorSpecific(child);
                  if (index == 1) data.uvcExtSet = ReadUvcExtSet(child);
                  if (index == 2) data.uvcAptinaSet = ReadUvcAptinaSet(child);
                });
  return data;
}

// Replaces an existing file at that path. No XML declaration is added, so the ControlsVendor
// element is the first thing in the file.
void WriteControlsVendorFile(std::u16string path, ControlsVendorData data) {
  XMLDocument doc;
  doc.InsertEndChild(WriteControlsVendor(data, doc));
  const std::string name = platform::TranslatePath(std::u16string_view(path));
  // Any save failure is reported under id 4, whatever the cause, with the path as the caller gave
  // it, not the translated one.
  if (doc.SaveFile(name.c_str()) != tinyxml2::XML_SUCCESS) {
    throw kolva::xml::XmlDocumnetException(4, WideToUtf8(path), "");
  }
}

// A missing file is reported with its path, and other load or syntax errors with the parser's own
// text. A well-formed file whose root has another name throws XmlParseException.
ControlsVendorData ReadControlsVendorFile(std::u16string path) {
  XMLDocument doc;
  const std::string name = platform::TranslatePath(std::u16string_view(path));
  if (doc.LoadFile(name.c_str()) != tinyxml2::XML_SUCCESS) {
    if (doc.ErrorID() == tinyxml2::XML_ERROR_FILE_NOT_FOUND) {
      throw kolva::xml::XmlDocumnetException(3, WideToUtf8(path), "");
    }
    throw kolva::xml::XmlDocumnetException(doc);
  }
  // FirstChildElement passes over a declaration or comments before the root. The result holds its
  // own strings, so it outlives doc.
  return ReadControlsVendor(doc.FirstChildElement());
}

// Throws range_error when a descriptor name is not valid UTF-8.
ControlsVendorData ToControlsVendorData(const Zanto::OEMInfo& info) {
  ControlsVendorData data;
  VendorSpecificData& v = data.vendorSpecific;
  v.OemId = Decimal(info.OemId);
  // Ids are written as signed 16-bit numbers: 0x7A3C gives "31292", but an id of 0x8000 would give
  // "-32768".
  v.VendorId = Decimal(static_cast<int16_t>(info.VendorId));
  v.DeviceId = Decimal(static_cast<int16_t>(info.DeviceId));
  v.DescriptorDpt = NameText(info.DescriptorDpt);
  v.DescriptorRgb = NameText(info.DescriptorRgb);
  v.DescriptorDevName = NameText(info.DescriptorDevName);
  v.DescriptorOs = NameText(info.DescriptorOs);
  // Most controls are written unsigned, so a stored -1 becomes "4294967295". Exposure time and hue
  // use s below because they may be negative: the default exposure is written as "-6".
  auto u = [](int32_t value) { return Decimal(static_cast<uint32_t>(value)); };
  auto s = [](int32_t value) { return Decimal(value); };
  UvcExtSetData& e = data.uvcExtSet;
  e.EuLaserPower = u(info.EuLaserPower);
  e.EuDepthAccuracy = u(info.EuDepthAccuracy);
  e.EuMotionVsRangeTrade = u(info.EuMotionVsRangeTrade);
  e.EuPowerGear = u(info.EuPowerGear);
  e.EuFilterOption = u(info.EuFilterOption);
  e.EuConfidenceThreshold = u(info.EuConfidenceThreshold);
  UvcAptinaSetData& a = data.uvcAptinaSet;
  a.UvcExposureTimeAbsoluteControl = s(info.UvcExposureTimeAbsoluteControl);
  // Switches are written as "1" or "0".
  a.UvcExposureTimeAbsoluteAutoControl = s(info.UvcExposureTimeAbsoluteAutoControl ? 1 : 0);
  a.UvcBacklightCompensationControl = u(info.UvcBacklightCompensationControl);
  a.UvcBrightnessControl = u(info.UvcBrightnessControl);
  a.UvcContrastControl = u(info.UvcContrastControl);
  a.UvcGainControl = u(info.UvcGainControl);
  a.UvcPowerLineFrequencyControl = u(info.UvcPowerLineFrequencyControl);
  a.UvcHueControl = s(info.UvcHueControl);
  a.UvcSaturationControl = u(info.UvcSaturationControl);
  a.UvcSharpnessControl = u(info.UvcSharpnessControl);
  a.UvcGammaControl = u(info.UvcGammaControl);
  a.UvcWhiteBalanceTemperatureControl = u(info.UvcWhiteBalanceTemperatureControl);
  a.UvcWhiteBalanceTemperatureAutoControl = s(info.UvcWhiteBalanceTemperatureAutoControl ? 1 : 0);
  return data;
}

// Throws invalid_argument when a number it parses is empty or not numeric, and out_of_range when
// it is too large, so a file lacking one of these elements is rejected here and not while it is
// read.
Zanto::OEMInfo FromControlsVendorData(const ControlsVendorData& data) {
  Zanto::OEMInfo info;
  // The vendor id, device id and descriptor names in data are not copied, so the result carries
  // the default ids and empty names.
  SetDefaultOEMInfo(info);
  // Reverses u in ToControlsVendorData: "4294967295" is read as unsigned and cast back to -1.
  auto u = [](const std::u16string& text) { return static_cast<int32_t>(ToUnsigned(text)); };
  const UvcExtSetData& e = data.uvcExtSet;
  const UvcAptinaSetData& a = data.uvcAptinaSet;
  info.OemId = ToUnsigned(data.vendorSpecific.OemId);
  info.EuLaserPower = u(e.EuLaserPower);
  info.EuDepthAccuracy = u(e.EuDepthAccuracy);
  info.EuMotionVsRangeTrade = u(e.EuMotionVsRangeTrade);
  info.EuPowerGear = u(e.EuPowerGear);
  info.EuFilterOption = u(e.EuFilterOption);
  info.EuConfidenceThreshold = u(e.EuConfidenceThreshold);
  // Any nonzero number turns the switch on, so "2" counts like "1", while a word such as "true"
  // throws.
  info.UvcExposureTimeAbsoluteAutoControl = ToUnsigned(a.UvcExposureTimeAbsoluteAutoControl) != 0;
  // Read as signed to match how it was written; a text above 2147483647 throws here, though the
  // unsigned fields would accept it.
  info.UvcExposureTimeAbsoluteControl = ToSigned(a.UvcExposureTimeAbsoluteControl);
  info.UvcBacklightCompensationControl = u(a.UvcBacklightCompensationControl);
  info.UvcBrightnessControl = u(a.UvcBrightnessControl);
  info.UvcContrastControl = u(a.UvcContrastControl);
  info.UvcGainControl = u(a.UvcGainControl);
  info.UvcPowerLineFrequencyControl = u(a.UvcPowerLineFrequencyControl);
  info.UvcHueControl = ToSigned(a.UvcHueControl);
  info.UvcSaturationControl = u(a.UvcSaturationControl);
  info.UvcSharpnessControl = u(a.UvcSharpnessControl);
  info.UvcGammaControl = u(a.UvcGammaControl);
  info.UvcWhiteBalanceTemperatureAutoControl =
      ToUnsigned(a.UvcWhiteBalanceTemperatureAutoControl) != 0;
  info.UvcWhiteBalanceTemperatureControl = u(a.UvcWhiteBalanceTemperatureControl);
  return info;
}
