/*
 * Checks how single fields turn record bytes into text, and how whole layouts load from
 * command-table XML and format a record. The field tests build one field with MakeGvdField and
 * call FormatValue on it; the layout tests assemble XML with Document and Section, load it with
 * Load and read it back through ToString or GetFieldByName. A successful load appends a DllVersion
 * pseudo field, so field counts are one above the number of sections kept. Two tests change the
 * process's current directory, and the one that needs no command file there is defined before the
 * one that writes it.
 */
#include "hwlib/hal/command/gvd_layout.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/test_support.h"

namespace {

// The number of bytes is also the size the field is built with, so one format can be tried at
// sizes that suit it and sizes that do not.
struct FormatCase {
  const char* formatType;
  std::vector<uint8_t> bytes;
  std::optional<std::string> expected;  // nullopt: the size does not suit the format
};

// GoogleTest prints a failing parameter through this, for example "HexNumber/4B"; without it the
// struct would appear as a dump of its raw memory.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
  return os << c.formatType << "/" << c.bytes.size() << "B";
}

class GvdFormatterTest : public ::testing::TestWithParam<FormatCase> {};

// Each field is formatted from its own offset inside a larger record.
TEST_P(GvdFormatterTest, FormatsFieldAtItsOffset) {
  const FormatCase& c = GetParam();
  constexpr int kOffset = 3;
  // The 0xEE bytes on both sides show up in the text if a formatter starts at the wrong offset or
  // runs past its size. A 4-byte field fills bytes 3 to 6 of an 11-byte record.
  std::vector<uint8_t> record(kOffset + c.bytes.size() + 4, 0xEE);
  std::memcpy(record.data() + kOffset, c.bytes.data(), c.bytes.size());

  auto field = MakeGvdField(c.formatType, kOffset, static_cast<int32_t>(c.bytes.size()), "T", "N");
  // An unsuitable size still yields a field; only FormatValue refuses it. A null here would mean
  // that the format type is unknown.
  ASSERT_NE(field, nullptr);
  char out[GvdField::kValueChars];
  // The buffer holds no terminator beforehand, so the comparison below only works if FormatValue
  // writes its own.
  std::memset(out, 'x', sizeof(out));
  bool ok = field->FormatValue(record.data(), out);
  if (c.expected) {
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(out), *c.expected);
  } else {
    EXPECT_FALSE(ok);
  }
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// Byte order depends on the format: HexNumber reads the first byte as the highest, while
// ChangeSetVersion, UlongNumber and HexNumberReversed read it as the lowest, so a 1 in byte 7 of
// UlongNumber is 2^56. A nonzero HexNumber is padded to two characters per byte, but zero gives "
// 0" at either size. Ascii stops at a zero byte and takes 99 characters, not 100. HwEnum compares
// all four bytes: 11 to 18 give QSP1 to QSP8 and 200 to 207 give QSP9 to QSP16 (205 - 191 = 14),
// while values outside its table, such as 3, 208 or 0x0100000A, give QSP1.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, GvdFormatterTest,
    ::testing::Values(
        FormatCase{"ChangeSetVersion", {0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB, 0xCC, 0xDD}, "1.2.3.4"},
        FormatCase{"ChangeSetVersion", {0x00, 0x00, 0x28, 0x02, 0, 0, 0, 0}, "2.40.0.0"},
        FormatCase{"ChangeSetVersion", {1, 2, 3, 4}, std::nullopt},
        FormatCase{"MajorMinorVersion", {0x05, 0x02, 0xFF, 0xFF}, "2.5"},
        FormatCase{"MajorMinorVersion", {0x05, 0x02}, "2.5"},
        FormatCase{"MajorMinorVersion", {0x05}, std::nullopt},
        FormatCase{"HexByte", {0x01, 0x02, 0x03, 0xC1}, "C1"}, FormatCase{"HexByte", {0x0A}, "A"},
        FormatCase{"HexByte", {0x01, 0x0B}, "B"}, FormatCase{"HexByte", {1, 2, 3}, std::nullopt},
        FormatCase{"MorvelaVersion", {0xB5, 0x04, 0x00, 0x00}, "12.5"},
        FormatCase{"MorvelaVersion", {0xB5, 0x04}, std::nullopt},
        FormatCase{"Bool", {0x00}, "FALSE"}, FormatCase{"Bool", {0x00, 0x00, 0x00, 0x01}, "TRUE"},
        FormatCase{"Bool", {0x01, 0x00}, std::nullopt}, FormatCase{"DecByte", {0xC8}, "200"},
        FormatCase{"DecByte", {1, 2}, std::nullopt},
        FormatCase{"HexNumber", {0x00, 0x00, 0x12, 0x34}, "    1234"},
        FormatCase{"HexNumber", {0x00, 0x00}, " 0"}, FormatCase{"HexNumber", {0x12, 0x34}, "1234"},
        FormatCase{"HexNumber", {0x05}, " 5"}, FormatCase{"HexNumber", {0, 0, 0, 0}, " 0"},
        FormatCase{"HexNumber", {1, 2, 3}, std::nullopt},
        FormatCase{"WideMajorMinorVersion", {0x03, 0x00, 0x0A, 0x00}, "3.10"},
        FormatCase{"WideMajorMinorVersion", {0x03, 0x00}, std::nullopt},
        FormatCase{"Ascii", {'A', 'B', 'C', 'D', 'E', 0, 'G', 'H'}, "ABCDE"},
        FormatCase{"Ascii", Repeat('q', 32), std::string(32, 'q')},
        FormatCase{"Ascii", Repeat('q', 99), std::string(99, 'q')},
        FormatCase{"Ascii", Repeat('q', 100), std::nullopt},
        FormatCase{"Serial2Cam", {'S', 'N', '1', 0, 'x'}, "SN1"},
        FormatCase{
            "BarCodeSerial", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, "123456789A-BC"},
        FormatCase{"BarCodeSerial12Char",
                   {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
                   "123456789A-BC"},
        FormatCase{"BarCodeSerial", {1, 2, 3, 4}, std::nullopt},
        FormatCase{"UlongNumber", {42, 0, 0, 0, 0, 0, 0, 0}, "      42"},
        FormatCase{"UlongNumber", {42, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}, "      42"},
        FormatCase{"UlongNumber", {0, 0, 0, 0, 0, 0, 0, 1}, "72057594037927936"},
        FormatCase{"UlongNumber", {42, 0, 0, 0, 0, 0, 0}, std::nullopt},
        FormatCase{"HexNumberReversed", {0x01, 0x02, 0x03, 0x04}, "4030201"},
        FormatCase{"HexNumberReversed", {0x01, 0x02}, "201"},
        FormatCase{"HexNumberReversed", {1, 2, 3}, std::nullopt},
        FormatCase{"HwEnum", {3, 0, 0, 0}, "QSP1"}, FormatCase{"HwEnum", {205, 0, 0, 0}, "QSP14"},
        FormatCase{"HwEnum", {10, 0, 0, 0}, "QSP"}, FormatCase{"HwEnum", {11, 0, 0, 0}, "QSP1"},
        FormatCase{"HwEnum", {12, 0, 0, 0}, "QSP2"}, FormatCase{"HwEnum", {18, 0, 0, 0}, "QSP8"},
        FormatCase{"HwEnum", {19, 0, 0, 0}, "PRQ"}, FormatCase{"HwEnum", {22, 0, 0, 0}, "PRQ14C"},
        FormatCase{"HwEnum", {25, 0, 0, 0}, "PRQ15C"}, FormatCase{"HwEnum", {200, 0, 0, 0}, "QSP9"},
        FormatCase{"HwEnum", {207, 0, 0, 0}, "QSP16"}, FormatCase{"HwEnum", {208, 0, 0, 0}, "QSP1"},
        FormatCase{"HwEnum", {10, 0, 0, 1}, "QSP1"}),
    [](const auto& info) {
      // The index keeps the names unique, as GoogleTest requires, because many cases share a
      // format type.
      return tstest::ReadableName(info.param.formatType) + "_" + std::to_string(info.index);
    });

// Format types match by their exact spelling and case, and there is no default class: a caller
// gets null and has to check for it.
TEST(GvdFieldTest, UnknownOrMiscasedFormatTypeHasNoClass) {
  EXPECT_EQ(MakeGvdField("hexnumber", 0, 4, "T", "N"), nullptr);
  EXPECT_EQ(MakeGvdField("", 0, 4, "T", "N"), nullptr);
  EXPECT_EQ(MakeGvdField("HexNumbers", 0, 4, "T", "N"), nullptr);
}

// This field takes nothing from the record, which is why a null record is accepted. The version
// text is expected again in CarriedSectionsLoadAndFormat, and its length counts in
// TextLimitIs1024Characters, so the three change together.
TEST(GvdFieldTest, PseudoFieldWritesLibraryVersion) {
  ZantoDllVersion field;
  char out[GvdField::kValueChars];
  ASSERT_TRUE(field.FormatValue(nullptr, out));
  EXPECT_STREQ(out, "2.15.25.0");
  EXPECT_EQ(field.Name(), "DllVersion");
  EXPECT_EQ(field.Title(), "Zanto Dll Version");
}

// --- Layouts loaded from command-table documents.

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string rather than an error, so the caller has to
  // check for that.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The GLD command comes first, so the loader has to look past it to find GVD by name. The text in
// before is placed ahead of both commands, and all arguments go in as raw XML without escaping.
std::string Document(const std::string& sections, const std::string& before = "") {
  return "<?xml version=\"1.0\"?>\n<Commands FwVersion=\"3.06.00.04\">\n" + before +
         "  <Command Name=\"GLD\" Opcode=\"0x35\"/>\n"
         "  <Command Name=\"GVD\" Opcode=\"0x3B\" IsReadCommand=\"true\" "
         "Description=\"Get Version and Date\">\n    <ReadData>\n" +
         sections + "    </ReadData>\n  </Command>\n</Commands>\n";
}

// The order of the attributes matters, because the loader takes them by position. Offset and size
// are strings so that tests can write values that are no number or do not fit an int. An empty
// title repeats the name.
std::string Section(const std::string& name, const std::string& offset, const std::string& size,
                    const std::string& format, const std::string& title = "") {
  return "      <Section Name=\"" + name + "\" Title=\"" + (title.empty() ? name : title) +
         "\" Offset=\"" + offset + "\" Size=\"" + size + "\" FormatType=\"" + format + "\"/>\n";
}

// False means either that the XML did not parse or that the layout refused it. A case meant to
// test the layout therefore needs well-formed XML, or it passes for the wrong reason.
bool Load(GvdLayout& layout, const std::string& text) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) return false;
  return layout.LoadFromDocument(document);
}

// The record must hold at least the layout's TotalSize() bytes, since ToString gets only a
// pointer. A refusal comes back as "<failed>", which then shows in the assertion's message.
std::string Lines(const GvdLayout& layout, const std::vector<uint8_t>& record) {
  std::vector<char> out(GvdLayout::kMaxTextChars + 1, 'x');
  if (!layout.ToString(record.data(), out.data())) return "<failed>";
  return out.data();
}

// The count in sections covers the XML sections alone, without the pseudo field; totalSize is
// where the furthest field ends, in bytes.
struct GenerationDocument {
  const char* file;
  int32_t totalSize;
  size_t sections;
};

std::ostream& operator<<(std::ostream& os, const GenerationDocument& d) { return os << d.file; }

class GvdDocumentTest : public ::testing::TestWithParam<GenerationDocument> {};

// The GVD sections the library carries for each generation load whole and format a record.
TEST_P(GvdDocumentTest, CarriedSectionsLoadAndFormat) {
  const auto& p = GetParam();
  std::string fragment = ReadFile(std::string(TS_SOURCE_DIR) + "/hwlib/resources/" + p.file);
  ASSERT_FALSE(fragment.empty());
  GvdLayout layout;
  // The resource file has no root element of its own, so it is wrapped in the Commands element the
  // loader looks for.
  ASSERT_TRUE(Load(layout, "<Commands>\n" + fragment + "</Commands>\n"));
  EXPECT_EQ(layout.TotalSize(), p.totalSize);
  ASSERT_EQ(layout.Fields().size(), p.sections + 1);
  EXPECT_EQ(layout.Fields().back()->Name(), "DllVersion");

  std::vector<uint8_t> record(p.totalSize, 0);
  record[2] = 0x28;
  record[3] = 0x02;
  std::string text = Lines(layout, record);
  // Each line is the title, the value with no separator between them, and a newline. Searching
  // backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Uvc2.40.0.0\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nZanto Dll Version2.15.25.0\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  char value[GvdField::kValueChars];
  ASSERT_TRUE(layout.GetFieldByName(record.data(), "FirmewareVersion", value));
  EXPECT_STREQ(value, "2.40.0.0");
  ASSERT_TRUE(layout.GetFieldByName(record.data(), "DllVersion", value));
  EXPECT_STREQ(value, "2.15.25.0");
  // Lookup by name is case-sensitive.
  EXPECT_FALSE(layout.GetFieldByName(record.data(), "firmewareversion", value));
}

// These numbers appear again in CarriedTablesLoadForBothGenerations, there with the pseudo field
// counted in (36 and 41), so a change to either resource file touches both places.
INSTANTIATE_TEST_SUITE_P(Generations, GvdDocumentTest,
                         ::testing::Values(GenerationDocument{"gvd_sections_gen10.xml", 199, 35},
                                           GenerationDocument{"gvd_sections_gen15.xml", 170, 40}),
                         [](const auto& info) { return tstest::ReadableName(info.param.file); });

// The first attribute becomes the name and the second the title, whatever they are called in the
// XML. The load still succeeds, so a swapped pair in a table goes unnoticed until a lookup by name
// fails.
TEST(GvdLayoutTest, TitleListedBeforeNameSwapsThem) {
  GvdLayout layout;
  ASSERT_TRUE(
      Load(layout, Document("      <Section Title=\"Uvc\" Name=\"FirmewareVersion\" "
                            "Offset=\"0\" Size=\"8\" FormatType=\"ChangeSetVersion\"/>\n")));
  ASSERT_EQ(layout.Fields().size(), 2u);
  EXPECT_EQ(layout.Fields()[0]->Name(), "Uvc");
  EXPECT_EQ(layout.Fields()[0]->Title(), "FirmewareVersion");
}

// The text in what also becomes the test's name with no index added, so it must differ from case
// to case.
struct BadDocument {
  const char* what;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const BadDocument& d) { return os << d.what; }

class GvdBadDocumentTest : public ::testing::TestWithParam<BadDocument> {};

TEST_P(GvdBadDocumentTest, LoadFails) {
  GvdLayout layout;
  EXPECT_FALSE(Load(layout, GetParam().text)) << GetParam().what;
}

// Apart from the flaw named, the documents are well-formed XML, so the refusal comes from the
// layout. The loader is strict about neighbours too: a comment beside a valid section, or a bare
// Command element ahead of a valid GVD command, fails the whole load.
INSTANTIATE_TEST_SUITE_P(
    Cases, GvdBadDocumentTest,
    ::testing::Values(
        BadDocument{"offset listed last",
                    Document("      <Section Name=\"A\" Title=\"A\" Size=\"4\" FormatType=\"Bool\" "
                             "Offset=\"0\"/>\n")},
        BadDocument{"format type in lower case", Document(Section("A", "0", "4", "hexnumber"))},
        BadDocument{"four attributes",
                    Document("      <Section Name=\"A\" Title=\"A\" Offset=\"0\" "
                             "Size=\"4\"/>\n")},
        BadDocument{"comment among the sections",
                    Document(Section("A", "0", "4", "Bool") + "      <!-- note -->\n")},
        BadDocument{"command without attributes",
                    Document(Section("A", "0", "4", "Bool"), "  <Command/>\n")},
        BadDocument{"no GVD command",
                    "<Commands><Command Name=\"GLD\"><ReadData/></Command></Commands>"},
        BadDocument{"GVD command without child", "<Commands><Command Name=\"GVD\"/></Commands>"},
        BadDocument{"no Commands element",
                    "<Other><Command Name=\"GVD\"><ReadData/></Command></Other>"}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// Sections whose offset or size do not place them inside the record are skipped; the rest load.
TEST(GvdLayoutTest, SectionsOutsideTheRecordAreSkipped) {
  // The record limit is 1020 bytes: Last ends at 1016 + 4 = 1020 and is kept, while PastEnd would
  // end at 1021. Huge has a size beyond the range of a 32-bit int.
  GvdLayout layout;
  ASSERT_TRUE(Load(layout, Document(Section("Good", "0", "4", "HexNumber") +
                                    Section("Negative", "-4", "4", "HexNumber") +
                                    Section("Empty", "8", "0", "Ascii") +
                                    Section("PastEnd", "1017", "4", "HexNumber") +
                                    Section("Huge", "16", "99999999999", "Ascii") +
                                    Section("NotNumber", "abc", "4", "HexNumber") +
                                    Section("Last", "1016", "4", "HexNumberReversed"))));
  std::vector<std::string> names;
  for (const auto& f : layout.Fields()) names.push_back(f->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Good", "Last", "DllVersion"}));
  // Only the fields that were kept count towards the total.
  EXPECT_EQ(layout.TotalSize(), 1020);
}

// An unknown format type stops the load, unlike a section placed outside the record. A stays, C is
// never reached, and the missing DllVersion shows that the pseudo field is added only after all
// sections have passed. Callers must go by the return value, not by whether Fields() is empty.
TEST(GvdLayoutTest, FailedSectionKeepsEarlierFields) {
  GvdLayout layout;
  EXPECT_FALSE(Load(
      layout, Document(Section("A", "0", "4", "Bool") + Section("B", "4", "4", "NoSuchFormat") +
                       Section("C", "8", "4", "Bool"))));
  ASSERT_EQ(layout.Fields().size(), 1u);
  EXPECT_EQ(layout.Fields()[0]->Name(), "A");
}

// The text may be 1024 characters long; one more fails and leaves the output untouched.
TEST(GvdLayoutTest, TextLimitIs1024Characters) {
  // Nine lines of title, 98 characters and newline make 9 * 100 = 900. The DllVersion line adds 17
  // + 9 + 1 = 27, and the last section adds its size plus 2. Size 95 gives 900 + 27 + 97 = 1024,
  // and 96 gives 1025.
  for (int lastValue : {95, 96}) {
    std::string sections;
    for (int i = 0; i < 9; ++i)
      sections += Section("F" + std::to_string(i), std::to_string(i * 100), "98", "Ascii", "T");
    sections += Section("L", "900", std::to_string(lastValue), "Ascii", "T");
    GvdLayout layout;
    ASSERT_TRUE(Load(layout, Document(sections)));
    std::vector<uint8_t> record(layout.TotalSize(), 'a');
    std::vector<char> out(GvdLayout::kMaxTextChars + 1, 'x');
    bool ok = layout.ToString(record.data(), out.data());
    if (lastValue == 95) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(std::strlen(out.data()), 1024u);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out[0], 'x');
    }
  }
}

// A Bool of 2 bytes loads, because the size is checked against the format only when formatting.
// ToString is all or nothing, so B spoils the whole text, while A can still be read on its own by
// name.
TEST(GvdLayoutTest, FieldThatDoesNotFormatFailsTheText) {
  GvdLayout layout;
  ASSERT_TRUE(
      Load(layout, Document(Section("A", "0", "4", "Bool") + Section("B", "4", "2", "Bool"))));
  std::vector<uint8_t> record(8, 0);
  std::vector<char> out(GvdLayout::kMaxTextChars + 1, 'x');
  EXPECT_FALSE(layout.ToString(record.data(), out.data()));
  EXPECT_EQ(out[0], 'x');
  char value[GvdField::kValueChars];
  EXPECT_TRUE(layout.GetFieldByName(record.data(), "A", value));
  EXPECT_FALSE(layout.GetFieldByName(record.data(), "B", value));
  EXPECT_FALSE(layout.GetFieldByName(record.data(), "Missing", value));
  // A null name or output buffer is refused with false, just like an unknown name.
  EXPECT_FALSE(layout.GetFieldByName(record.data(), nullptr, value));
  EXPECT_FALSE(layout.GetFieldByName(record.data(), "A", nullptr));
  EXPECT_FALSE(layout.ToString(record.data(), nullptr));
}

// Without a file in the current directory, the library's own copies of both tables are read.
TEST(GvdLayoutTest, CarriedTablesLoadForBothGenerations) {
  // The test runner has to set this variable. The move is needed because a command file in the
  // current directory would be read in place of the carried table.
  const char* root = std::getenv("TESSAVIEW_ROOT");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(chdir(root), 0);
  GvdLayout gen10;
  ASSERT_TRUE(gen10.LoadFromCommandsXml(0));
  EXPECT_EQ(gen10.TotalSize(), 199);
  EXPECT_EQ(gen10.Fields().size(), 36u);
  GvdLayout gen15;
  ASSERT_TRUE(gen15.LoadFromCommandsXml(1));
  EXPECT_EQ(gen15.TotalSize(), 170);
  EXPECT_EQ(gen15.Fields().size(), 41u);
}

// Only 0 and 1 are known generations; any other number tried here leaves the layout empty with a
// total size of 0.
TEST(GvdLayoutTest, UnknownGenerationLoadsNothing) {
  GvdLayout layout;
  EXPECT_FALSE(layout.LoadFromCommandsXml(2));
  EXPECT_FALSE(layout.LoadFromCommandsXml(-1));
  EXPECT_TRUE(layout.Fields().empty());
  EXPECT_EQ(layout.TotalSize(), 0);
}

// A file of the document's name in the current directory overrides the carried table.
TEST(GvdLayoutTest, CommandsFileInCurrentDirectoryIsRead) {
  const char* root = std::getenv("TESSAVIEW_ROOT");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(chdir(root), 0);
  {
    // The inner scope closes the stream, so the text is on disk before the layout opens the file.
    std::ofstream file("Commands1_5.xml");
    file << Document(Section("OnlyField", "0", "2", "MajorMinorVersion"));
  }
  GvdLayout layout;
  ASSERT_TRUE(layout.LoadFromCommandsXml(1));
  // One section plus the pseudo field, and a total of 2 bytes rather than the carried table's 170,
  // show that the file replaces the table instead of adding to it.
  ASSERT_EQ(layout.Fields().size(), 2u);
  EXPECT_EQ(layout.Fields()[0]->Name(), "OnlyField");
  EXPECT_EQ(layout.TotalSize(), 2);
}

}  // namespace
