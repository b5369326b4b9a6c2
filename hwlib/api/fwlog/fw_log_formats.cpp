/*
 * Fills the event and file-name tables from XML and expands event formats into messages. LoadOnce
 * fills one set of tables per generation, each through LoadFromXml and then LoadFromDocument,
 * which stores the rows. Lookups only read the maps and supply a substitute text for an unknown
 * number, so a record can be printed even when a table is empty. Nothing here locks, so loading
 * must be finished before other threads look anything up.
 */
#include "hwlib/api/fwlog/fw_log_formats.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/base/xml_document.h"

using namespace Zanto;

namespace {

// Decimal as the tables write them: leading blanks and a sign accepted, anything else reads 0.
int ReadNumber(const char* text) {
  return text ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
}

// The first `count` attributes of an element, by position; false when it has fewer.
bool Attributes(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute** out,
                int count) {
  // Attribute names are not checked, so their order in the XML counts: number, argument count and
  // format for an Event, number and name for a File.
  const tinyxml2::XMLAttribute* a = element.FirstAttribute();
  for (int i = 0; i < count; ++i) {
    if (!a) return false;
    out[i] = a;
    a = a->Next();
  }
  return true;
}

// Digits are taken from the low end and put in front; the do-while gives 0 a digit too. 0x1A3
// gives "1a3", 5 gives "05" and 0 gives "00".
std::u16string Hex(uint32_t value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value);
  if (text.size() < 2) text.insert(text.begin(), u'0');
  return text;
}

std::u16string Decimal(uint32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

void ReplaceAll(std::u16string& text, const std::u16string& pattern,
                const std::u16string& replacement) {
  // The search resumes behind the inserted text, so a replacement that contained the pattern could
  // not keep the loop running forever.
  for (size_t at = text.find(pattern); at != std::u16string::npos;
       at = text.find(pattern, at + replacement.size())) {
    text.replace(at, pattern.size(), replacement);
  }
}

}  // namespace

bool FWlogsFormatingOptions::LoadFromXml(TZANTOGeneration generation) {
  XmlDocument document(
      kFwLogEventsFile,
      generation == Generation_1_5 ? kFwLogEventsResource15 : kFwLogEventsResource10,
      kFwLogEventsModule);
  if (!document.Load() || !document.Document()) return false;
  return LoadFromDocument(*document.Document());
}

bool FWlogsFormatingOptions::LoadFromDocument(const tinyxml2::XMLDocument& document) {
  const tinyxml2::XMLElement* root = document.FirstChildElement("Format");
  if (!root) {
    // The first element of that name anywhere in the document.
    for (const tinyxml2::XMLElement* e = document.FirstChildElement(); e && !root;
         e = e->NextSiblingElement()) {
      root = e->FirstChildElement("Format");
    }
  }
  // A document without `Format` adds no rows but still counts as loaded.
  if (!root) return true;
  for (const tinyxml2::XMLNode* node = root->FirstChild(); node; node = node->NextSibling()) {
    const tinyxml2::XMLElement* element = node->ToElement();
    // An XML comment or a text node between rows is not an element, so it ends the table as well.
    if (!element) break;
    const tinyxml2::XMLAttribute* a[3] = {nullptr, nullptr, nullptr};
    if (std::strcmp(element->Name(), "Event") == 0 && Attributes(*element, a, 3)) {
      const int id = ReadNumber(a[0]->Value());
      int count = ReadNumber(a[1]->Value());
      if (count > kFwLogRecordParameters || count < 0) {
        ZLOG_WARN("Firmware log event " << id << " asks for " << count
                                        << " arguments; a record carries " << kFwLogRecordParameters
                                        << ". Taken as "
                                        << std::clamp(count, 0, kFwLogRecordParameters));
        count = std::clamp(count, 0, kFwLogRecordParameters);
      }
      // The first row for a number wins; a later row with the same number is dropped.
      m_eventFormats.try_emplace(id, EventFormat{count, Utf8ToWide(a[2]->Value())});
      continue;
    }
    if (std::strcmp(element->Name(), "File") == 0 && Attributes(*element, a, 2)) {
      m_fileNames.try_emplace(ReadNumber(a[0]->Value()), Utf8ToWide(a[1]->Value()));
      continue;
    }
    break;
  }
  return true;
}

bool FWlogsFormatingOptions::GetEventFormat(int eventId, EventFormat& out) const {
  auto it = m_eventFormats.find(eventId);
  if (it != m_eventFormats.end()) {
    out = it->second;
    return true;
  }
  const std::string number = std::to_string(eventId);
  // Claims all three arguments so that each parameter gets printed: event 77 with 1, 2 and 255
  // reads "*** Unrecognized Log Id: 77! P1 = 0x01, P2 = 0x02, P3 = 0xff".
  out.numberOfArguments = kFwLogRecordParameters;
  out.format = u"*** Unrecognized Log Id: " + std::u16string(number.begin(), number.end()) +
               u"! P1 = 0x{0:x}, P2 = 0x{1:x}, P3 = 0x{2:x}";
  return false;
}

bool FWlogsFormatingOptions::GetFileName(int fileId, std::u16string& out) const {
  auto it = m_fileNames.find(fileId);
  if (it != m_fileNames.end()) {
    out = it->second;
    return true;
  }
  out = u"Unknown";
  return false;
}

const FWlogsFormatingOptions& FWLogsVersionManager::GetFormatingOptions(
    TZANTOGeneration generation) const {
  return generation != Generation_1_0 ? m_options15 : m_options10;
}

void FWLogsVersionManager::LoadOnce() {
  if (m_loaded) return;
  // Set before the loads and whatever their result, so a failed load is not tried again.
  m_loaded = true;
  m_options10.LoadFromXml(Generation_1_0);
  m_options15.LoadFromXml(Generation_1_5);
}

bool ExpandFormatPlaceholders(const std::u16string& format, int count, const uint32_t* values,
                              std::u16string& out) {
  if (!values && count >= 1) return false;
  count = std::min(count, kFwLogRecordParameters);
  std::u16string text = format;
  // Each parameter is put in under both spellings: "{0} at {1:x}" with 12 and 10 becomes "12 at
  // 0a", while a "{2}" stays as text when `count` is 2.
  for (int n = 0; n < count; ++n) {
    const std::u16string number = Decimal(static_cast<uint32_t>(n));
    ReplaceAll(text, u"{" + number + u"}", Decimal(values[n]));
    ReplaceAll(text, u"{" + number + u":x}", Hex(values[n]));
  }
  out = std::move(text);
  return true;
}
