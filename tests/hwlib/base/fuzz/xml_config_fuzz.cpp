// XmlDocument and the readers of the library's documents over a document file a user wrote:
// config.xml (its typed getters and the two readers of it), HWLoggerEvents*.xml and the command
// tables Commands*.xml with the GVD layout read from them. Any text loads or is refused; every
// getter either answers or leaves its output untouched.
//
// Input: one byte choosing the document, then its text (written to the current directory, where
// the library looks first).
#include <cstring>
#include <string>

#include "hwlib/base/xml_document.h"
#include "hwlib/hal/utility/acpi_dfu.h"
#include "hwlib/hal/command/gvd_layout.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

struct Document {
  const char* file;
  int resourceId;
};
constexpr Document kDocuments[] = {
    {"config.xml", 20},    {"HWLoggerEvents.xml", 10}, {"HWLoggerEvents1_5.xml", 15},
    {"Commands.xml", 100}, {"Commands1_5.xml", 150},
};

// Every getter on a section and key; a failed getter leaves its output as it was.
void ReadAll(const XmlDocument& document, const char* section, const char* key) {
  std::string text = "untouched";
  if (!document.GetString(section, key, text)) TS_FUZZ_CHECK(text == "untouched");
  std::u16string wide = u"untouched";
  if (!document.GetString(section, key, wide)) TS_FUZZ_CHECK(wide == u"untouched");
  bool flag = true;
  document.GetBool(section, key, flag);
  uint32_t number = 7;
  if (!document.GetUInt(section, key, number)) TS_FUZZ_CHECK(number == 7);
  float real = 7.0f;
  document.GetFloat(section, key, real);
  int64_t wideNumber = 7;
  document.GetInt64(section, key, wideNumber);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tsfuzz::Environment(), true);
  (void)ready;
  tsfuzz::FuzzInput input(data, size);
  const Document& chosen = kDocuments[input.U8() % std::size(kDocuments)];
  const std::string file = std::string(".\\") + chosen.file;
  TS_FUZZ_CHECK(tsfuzz::WriteFile(chosen.file, input.Rest()));

  XmlDocument document(file.c_str(), chosen.resourceId, "ZANTO1_5.dll");
  if (document.Load()) {
    TS_FUZZ_CHECK(document.Document() != nullptr);
    ReadAll(document, "DFU", "OemIdOverride");
    ReadAll(document, "AcpiSignals", "EnterDfuMode_A");
    ReadAll(document, "Logger", "Level");
    ReadAll(document, "Commands", "Command");
    ReadAll(document, "", "");
  }
  TS_FUZZ_CHECK(!document.Load());  // a document loads once

  if (std::strcmp(chosen.file, "config.xml") == 0) {
    AcpiControl acpi;  // reads its nine durations from the file
    (void)acpi;
  } else if (std::strncmp(chosen.file, "Commands", 8) == 0) {
    GvdLayout layout;
    if (layout.LoadFromCommandsXml(chosen.resourceId == 100 ? 0 : 1))
      TS_FUZZ_CHECK(layout.TotalSize() <= GvdLayout::kMaxRecordSize);
  }
  std::remove(chosen.file);
  return 0;
}
