// The firmware's log event tables, one per camera generation: each event number's argument count
// and format text, each source-file number's name, read from HWLoggerEvents.xml (a file in the
// current directory first, else the library's built-in copy of that generation), and the
// expansion of a record's three parameters into a format.
//
// The tables are loaded once, before the collectors and flash-log readers use them, and only read
// afterwards; reads may come from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "hwlib/base/zanto_records.h"

namespace tinyxml2 {
class XMLDocument;
}

// A record carries three parameters; no format may ask for more.
inline constexpr int kFwLogRecordParameters = 3;
// The built-in tables: resource 10 (generation 1.0) and 15 (generation 1.5).
inline constexpr int kFwLogEventsResource10 = 10;
inline constexpr int kFwLogEventsResource15 = 15;
inline constexpr const char* kFwLogEventsFile = ".\\HWLoggerEvents.xml";
inline constexpr const char* kFwLogEventsModule = "ZANTO1_5.dll";

struct EventFormat {
  int numberOfArguments = 0;
  std::u16string format;
};

class FWlogsFormatingOptions {
 public:
  virtual ~FWlogsFormatingOptions() = default;

  // Loads the table of the generation; false when no document could be read or parsed.
  bool LoadFromXml(Zanto::TZANTOGeneration generation);
  // The same from a parsed document: the rows up to the first child of `Format` that is not a
  // complete Event or File row. An argument count above 3 is cut to 3 (below 0 to 0), with a
  // WARN line naming the row.
  bool LoadFromDocument(const tinyxml2::XMLDocument& document);

  // A known number copies its row and answers true; an unknown one gives the "Unrecognized Log
  // Id" format with its three hexadecimal parameters and false.
  virtual bool GetEventFormat(int eventId, EventFormat& out) const;
  // A known number copies its name; an unknown one gives "Unknown" and false.
  virtual bool GetFileName(int fileId, std::u16string& out) const;

  size_t EventCount() const { return m_eventFormats.size(); }
  size_t FileCount() const { return m_fileNames.size(); }

 private:
  std::unordered_map<int, EventFormat> m_eventFormats;
  std::unordered_map<int, std::u16string> m_fileNames;
};

// The tables of both generations, shared by every collector and flash-log reader.
class FWLogsVersionManager {
 public:
  virtual ~FWLogsVersionManager() = default;
  // m_options15 for any non-zero generation, else m_options10.
  virtual const FWlogsFormatingOptions& GetFormatingOptions(
      Zanto::TZANTOGeneration generation) const;
  // Loads both tables once (later calls do nothing).
  void LoadOnce();

  bool m_loaded = false;
  FWlogsFormatingOptions m_options10;
  FWlogsFormatingOptions m_options15;
};

// Replaces "{n}" by parameter n in decimal and "{n:x}" by it in lower-case hexadecimal of at least
// two digits, for n below `count`; other text stays. False (out untouched) when `values` is null
// and count is 1 or more. A count above 3 is taken as 3.
bool ExpandFormatPlaceholders(const std::u16string& format, int count, const uint32_t* values,
                              std::u16string& out);
