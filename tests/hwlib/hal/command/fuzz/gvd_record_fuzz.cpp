// The GVD record formatter over both generations' layouts (the built-in command tables): any
// record bytes the firmware answers format into text that fits, field by field and whole.
//
// Input: one byte choosing the generation, then the record (up to one answer's data).
#include <cstring>

#include "hwlib/hal/command/gvd_layout.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

const GvdLayout& Layout(int generation) {
  static const GvdLayout* const layouts = [] {
    tsfuzz::Environment();
    auto* made = new GvdLayout[2];
    for (int g = 0; g < 2; ++g) TS_FUZZ_CHECK(made[g].LoadFromCommandsXml(g));
    return made;
  }();
  return layouts[generation];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::FuzzInput input(data, size);
  const GvdLayout& layout = Layout(input.U8() & 1);
  // The record as the firmware's answer fills it: what came, zeros after it.
  unsigned char record[GvdLayout::kMaxRecordSize] = {};
  const auto bytes = input.Bytes(sizeof(record));
  if (!bytes.empty()) std::memcpy(record, bytes.data(), bytes.size());
  TS_FUZZ_CHECK(layout.TotalSize() <= GvdLayout::kMaxRecordSize);

  char text[GvdLayout::kMaxTextChars + 1];
  if (layout.ToString(record, text)) TS_FUZZ_CHECK(std::strlen(text) <= GvdLayout::kMaxTextChars);
  for (const auto& field : layout.Fields()) {
    char value[GvdField::kValueChars];
    if (layout.GetFieldByName(record, field->Name().c_str(), value))
      TS_FUZZ_CHECK(std::strlen(value) < GvdField::kValueChars);
  }
  return 0;
}
