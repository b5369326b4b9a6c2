// The GVD layout read from a command-table document: any document text either loads a layout
// whose every field lies inside the record one answer carries, or is refused; a loaded layout
// formats a record of that size without reading past it.
//
// Input: the document text.
#include <tinyxml2.h>

#include <cstring>
#include <memory>

#include "hwlib/hal/command/gvd_layout.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tsfuzz::Environment(), true);
  (void)ready;
  tinyxml2::XMLDocument document;
  if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
  GvdLayout layout;
  if (!layout.LoadFromDocument(document)) return 0;
  TS_FUZZ_CHECK(layout.TotalSize() >= 0 && layout.TotalSize() <= GvdLayout::kMaxRecordSize);
  for (const auto& field : layout.Fields()) {
    TS_FUZZ_CHECK(field->Offset >= 0 && field->Size >= 0);
    TS_FUZZ_CHECK(field->Offset + field->Size <= GvdLayout::kMaxRecordSize);
  }
  // Exactly the record's size on the heap, so a read past it is caught.
  auto record = std::make_unique<unsigned char[]>(GvdLayout::kMaxRecordSize);
  for (int i = 0; i < GvdLayout::kMaxRecordSize; ++i)
    record[i] = static_cast<unsigned char>(i * 31);
  char text[GvdLayout::kMaxTextChars + 1];
  if (layout.ToString(record.get(), text))
    TS_FUZZ_CHECK(std::strlen(text) <= GvdLayout::kMaxTextChars);
  for (const auto& field : layout.Fields()) {
    char value[GvdField::kValueChars];
    layout.GetFieldByName(record.get(), field->Name().c_str(), value);
  }
  return 0;
}
