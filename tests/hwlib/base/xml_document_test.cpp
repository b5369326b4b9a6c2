// XML documents: built-in copies carried as resources, the same name in the current directory
// overriding them, and the value readers.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hwlib/base/xml_document.h"
#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

namespace {

// Each test runs in a current directory of its own, inside its system root.
class XmlDocumentTest : public testing::Test {
 protected:
  // The documents are opened by names relative to the current directory, so each test needs an
  // empty one to be sure which files are found. The current directory belongs to the whole
  // process, so tests of this fixture cannot run side by side in one process.
  void SetUp() override {
    dir_ = std::filesystem::path(platform::SystemRoot()) / "cwd";
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any Load. Binary mode writes the text byte for byte.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // A document loaded from a file of that text, with no resource behind it.
  std::unique_ptr<XmlDocument> FromText(const std::string& text) {
    // The file name is always the same, so a second call within one test replaces the earlier
    // text.
    Write("test.xml", text);
    auto doc = std::make_unique<XmlDocument>(".\\test.xml", 1, "NoSuchModule.dll");
    EXPECT_TRUE(doc->Load());
    return doc;
  }

  std::filesystem::path dir_;
};

TEST_F(XmlDocumentTest, BuiltInConfigurationIsReadFromTheResource) {
  // The directory is empty, so the values can only come from resource 20 of the module. Each
  // variable below starts with a value other than the expected one, such as true for Enable or -1
  // for the offset, so an output that was never written is noticed.
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  ASSERT_TRUE(config.Load());
  EXPECT_TRUE(config.loaded);
  uint32_t interval = 0, delta = 0, resetC = 0, powerOn = 0;
  EXPECT_TRUE(config.GetUInt("FWlog", "Interval", interval));
  EXPECT_TRUE(config.GetUInt("Sync15Algorithm", "Delta", delta));
  EXPECT_TRUE(config.GetUInt("AcpiSignals", "ResetCamera_C", resetC));
  EXPECT_TRUE(config.GetUInt("AcpiSignals", "PowerOn_A", powerOn));
  EXPECT_EQ(interval, 100u);
  EXPECT_EQ(delta, 9u);
  EXPECT_EQ(resetC, 50u);
  EXPECT_EQ(powerOn, 70u);
  bool enable = true;
  EXPECT_TRUE(config.GetBool("Logger", "Enable", enable));
  EXPECT_FALSE(enable);
  std::u16string path;
  EXPECT_TRUE(config.GetString("Logger", "Path", path));
  EXPECT_EQ(path, u"C:\\Kolva\\Zanto\\DLL");
  float coeffA = 0;
  EXPECT_TRUE(config.GetFloat("RGBSyncCoeff", "CoeffDptA_float", coeffA));
  EXPECT_FLOAT_EQ(coeffA, 1.0f);
  int64_t offset = -1;
  EXPECT_TRUE(config.GetInt64("RGBSyncCoeff", "CoeffClrC_100NS", offset));
  EXPECT_EQ(offset, 0);
}

// The same resource ids must answer under either module name, with the same content.
TEST_F(XmlDocumentTest, BuiltInCopiesAnswerUnderBothModuleNames) {
  XmlDocument config(".\\config.xml", 20, "ZANTO1_5.dll");
  ASSERT_TRUE(config.Load());
  uint32_t delta = 0;
  EXPECT_TRUE(config.GetUInt("Sync15Algorithm", "Delta", delta));
  EXPECT_EQ(delta, 9u);

  struct Table {
    const char* file;
    int id;
    const char* root;
    const char* attribute;
    const char* value;
  };
  // HWLoggerEvents.xml appears twice: the id, not the file name, picks the built-in copy, 10
  // without any attribute on its root and 15 with version 4.
  const Table tables[] = {
      {".\\Commands.xml", 100, "Commands", "FwVersion", "2.40.00.00"},
      {".\\Commands1_5.xml", 150, "Commands", "FwVersion", "3.06.00.04"},
      {".\\HWLoggerEvents.xml", 10, "Format", nullptr, nullptr},
      {".\\HWLoggerEvents.xml", 15, "Format", "version", "4"},
  };
  for (const auto& t : tables) {
    for (const char* module : {"ZANTO1_5.dll", "ZANTO_DLL.dll"}) {
      // Names the row and the module in a failure message, since eight combinations run through
      // the same checks.
      SCOPED_TRACE(std::string(t.file) + " " + std::to_string(t.id) + " " + module);
      XmlDocument doc(t.file, t.id, module);
      ASSERT_TRUE(doc.Load());
      const tinyxml2::XMLElement* root = doc.Document()->RootElement();
      ASSERT_NE(root, nullptr);
      EXPECT_STREQ(root->Name(), t.root);
      if (t.attribute) {
        EXPECT_STREQ(root->Attribute(t.attribute), t.value);
      } else {
        // A row without an attribute name means that the root must have no attributes at all.
        EXPECT_EQ(root->FirstAttribute(), nullptr);
      }
    }
  }
}

TEST_F(XmlDocumentTest, CommandTablesCarryTheGvdCommandFirstAttributeFirst) {
  for (int id : {100, 150}) {
    // The same file name is used with both ids. No such file exists in the directory, so the id
    // alone decides which table is loaded.
    XmlDocument doc(".\\Commands.xml", id, "ZANTO1_5.dll");
    ASSERT_TRUE(doc.Load());
    const tinyxml2::XMLElement* gvd = doc.Document()->RootElement()->FirstChildElement("Command");
    ASSERT_NE(gvd, nullptr);
    EXPECT_STREQ(gvd->FirstAttribute()->Name(), "Name");
    EXPECT_STREQ(gvd->FirstAttribute()->Value(), "GVD");
    const tinyxml2::XMLElement* section = gvd->FirstChildElement("ReadData")->FirstChildElement();
    ASSERT_NE(section, nullptr);
    const char* order[] = {"Name", "Title", "Offset", "Size", "FormatType"};
    // Walks the attributes with Next() instead of looking them up by name, because their order is
    // what is being checked. Only the first five are compared; more may follow.
    const tinyxml2::XMLAttribute* a = section->FirstAttribute();
    for (const char* name : order) {
      ASSERT_NE(a, nullptr);
      EXPECT_STREQ(a->Name(), name);
      a = a->Next();
    }
  }
}

TEST_F(XmlDocumentTest, FileInTheCurrentDirectoryOverridesTheResource) {
  Write("config.xml",
        "<Root><FWlog><Interval>0x64</Interval></FWlog>"
        "<Logger><Enable>true</Enable></Logger></Root>");
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  ASSERT_TRUE(config.Load());
  uint32_t interval = 0;
  EXPECT_TRUE(config.GetUInt("FWlog", "Interval", interval));
  // 0x64 is 100, the same as in the built-in copy, so this checks only the hexadecimal form. That
  // the file was used shows in Enable, which is false in the resource and true here.
  EXPECT_EQ(interval, 100u);
  bool enable = false;
  EXPECT_TRUE(config.GetBool("Logger", "Enable", enable));
  EXPECT_TRUE(enable);
  // Sections the file lacks keep the caller's defaults.
  uint32_t delta = 2;
  // The file replaces the resource as a whole and is not merged with it: the built-in Delta of 9
  // is not consulted, and the caller's 2 remains.
  EXPECT_FALSE(config.GetUInt("Sync15Algorithm", "Delta", delta));
  EXPECT_EQ(delta, 2u);
  float coeff = 0;
  EXPECT_FALSE(config.GetFloat("RGBSyncCoeff", "CoeffDptA_float", coeff));
}

// Both ids are opened under the same file name and a file takes precedence over the resource, so
// one file serves for 10 and 15 alike.
TEST_F(XmlDocumentTest, OneEventFileOverridesBothGenerations) {
  Write("HWLoggerEvents.xml",
        "<Format><Event id=\"7\" numberOfArguments=\"0\" format=\"x\"/></Format>");
  for (int id : {10, 15}) {
    XmlDocument doc(".\\HWLoggerEvents.xml", id, "ZANTO1_5.dll");
    ASSERT_TRUE(doc.Load());
    EXPECT_STREQ(doc.Document()->RootElement()->FirstChildElement()->Attribute("id"), "7");
  }
}

TEST_F(XmlDocumentTest, MalformedFileFallsBackToTheResource) {
  // The text breaks off inside a closing tag, so it does not parse. Its 5 differs from the
  // built-in 100, which tells the two sources apart.
  Write("config.xml", "<Root><FWlog><Interval>5</Interval></FWlo");
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  ASSERT_TRUE(config.Load());
  uint32_t interval = 0;
  EXPECT_TRUE(config.GetUInt("FWlog", "Interval", interval));
  EXPECT_EQ(interval, 100u);
}

// Two ways to find no resource: a module name that is not known, and a known module without the id
// 999. In both cases Load returns false, and after the first the reader is shown to leave its
// output alone.
TEST_F(XmlDocumentTest, NeitherFileNorModuleLeavesEveryDefault) {
  XmlDocument config(".\\config.xml", 20, "Elsewhere.dll");
  EXPECT_FALSE(config.Load());
  EXPECT_FALSE(config.loaded);
  uint32_t delta = 2;
  EXPECT_FALSE(config.GetUInt("Sync15Algorithm", "Delta", delta));
  EXPECT_EQ(delta, 2u);
  XmlDocument missingResource(".\\config.xml", 999, "ZANTO_DLL.dll");
  EXPECT_FALSE(missingResource.Load());
}

// An object can be loaded once: the second call returns false although the resource is still
// there, so reading again takes a new XmlDocument.
TEST_F(XmlDocumentTest, SecondLoadOfOneRecordFails) {
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  EXPECT_TRUE(config.Load());
  EXPECT_FALSE(config.Load());
}

// The text of an element and what GetUInt makes of it; the value is ignored where found is false.
struct UIntCase {
  const char* text;
  bool found;
  uint32_t value;
};

// XmlDocumentTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GetUIntTest : public XmlDocumentTest, public testing::WithParamInterface<UIntCase> {};

TEST_P(GetUIntTest, ReadsDecimalAndHexadecimal) {
  auto doc = FromText(std::string("<Root><S><K>") + GetParam().text + "</K></S></Root>");
  // A marker that no row expects as a result, so the test can tell that a failed read left the
  // output untouched.
  uint32_t out = 0xDEADBEEF;
  EXPECT_EQ(doc->GetUInt("S", "K", out), GetParam().found);
  EXPECT_EQ(out, GetParam().found ? GetParam().value : 0xDEADBEEF);
}

// Decimal text is read as a signed 32-bit number and then stored as unsigned, so -5 becomes
// 0xFFFFFFFB, and text after the digits is ignored. Hexadecimal behaves differently at both ends:
// "0x" without digits counts as a found 0, and 0xFFFFFFFF is capped at 0x7FFFFFFF, whereas the
// decimal 2147483648 counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Values, GetUIntTest,
    testing::Values(UIntCase{"100", true, 100}, UIntCase{"0x64", true, 100},
                    UIntCase{"0x1F", true, 31}, UIntCase{"0x", true, 0}, UIntCase{"0xzz", true, 0},
                    UIntCase{"0x7FFFFFFF", true, 0x7FFFFFFF},
                    UIntCase{"0xFFFFFFFF", true, 0x7FFFFFFF}, UIntCase{"100abc", true, 100},
                    UIntCase{"+7", true, 7}, UIntCase{"-5", true, 0xFFFFFFFB},
                    UIntCase{"2147483647", true, 2147483647},
                    UIntCase{"-2147483648", true, 0x80000000}, UIntCase{"abc", false, 0},
                    UIntCase{"", false, 0}, UIntCase{"-", false, 0},
                    // Out of the conversion's range: missing, not a crash.
                    UIntCase{"2147483648", false, 0}, UIntCase{"-2147483649", false, 0},
                    UIntCase{"99999999999999999999", false, 0}),
    [](const auto& info) {
      // A text such as "-" leaves little to build a name from, so the index is what makes each one
      // unique.
      return tstest::ReadableName(info.param.text) + "_" + std::to_string(info.index);
    });

TEST_F(XmlDocumentTest, MissingSectionKeyOrDocumentLeavesTheValue) {
  auto doc = FromText("<Root><S><K>5</K><Inner><Deep>6</Deep></Inner></S></Root>");
  uint32_t out = 42;
  EXPECT_FALSE(doc->GetUInt("Nope", "K", out));
  EXPECT_FALSE(doc->GetUInt("S", "Nope", out));
  EXPECT_FALSE(doc->GetUInt("S", "k", out));     // names are case-sensitive
  EXPECT_FALSE(doc->GetUInt("S", "Deep", out));  // one level too deep
  EXPECT_EQ(out, 42u);

  // The file exists and holds S and K, but without a call to Load there is no document to search,
  // and the reader must return false instead of failing on it.
  XmlDocument unloaded(".\\test.xml", 1, "NoSuchModule.dll");
  EXPECT_FALSE(unloaded.GetUInt("S", "K", out));
  EXPECT_EQ(out, 42u);
}

// Sections are found at any depth in document order, so the S inside Outer comes before the one
// directly under the root and A is 1. Once that S is chosen the search does not move on to the
// next, which is why B, present only in the second, is missing.
TEST_F(XmlDocumentTest, OnlyTheFirstSectionOfANameIsSearched) {
  auto doc = FromText("<Root><Outer><S><A>1</A></S></Outer><S><A>2</A><B>3</B></S></Root>");
  uint32_t a = 0, b = 0;
  EXPECT_TRUE(doc->GetUInt("S", "A", a));
  EXPECT_EQ(a, 1u);
  EXPECT_FALSE(doc->GetUInt("S", "B", b));
}

// The first child of S is a comment, so the reader has to step over nodes that are not elements to
// reach K.
TEST_F(XmlDocumentTest, CommentsAreSkippedByReaders) {
  auto doc = FromText("<Root><S><!-- K is below --><K>12</K></S></Root>");
  uint32_t k = 0;
  EXPECT_TRUE(doc->GetUInt("S", "K", k));
  EXPECT_EQ(k, 12u);
}

TEST_F(XmlDocumentTest, BoolAcceptsTrueAndFalseInAnyCase) {
  auto doc = FromText("<Root><S><A>true</A><B>True</B><C>FALSE</C><D>yes</D><E>1</E></S></Root>");
  bool v = false;
  EXPECT_TRUE(doc->GetBool("S", "A", v));
  EXPECT_TRUE(v);
  // Reset because the read of A already left true, which would hide a B that was never written.
  v = false;
  EXPECT_TRUE(doc->GetBool("S", "B", v));
  EXPECT_TRUE(v);
  EXPECT_TRUE(doc->GetBool("S", "C", v));
  EXPECT_FALSE(v);
  v = true;
  // Only the two words count: "yes" and "1" are treated as missing and the caller's true survives
  // both reads.
  EXPECT_FALSE(doc->GetBool("S", "D", v));
  EXPECT_FALSE(doc->GetBool("S", "E", v));
  EXPECT_TRUE(v);
}

// A number too large for its type is treated like text that is no number: the call returns false
// and the output keeps its value. 1e999 is beyond a float and the twenty nines are beyond an
// int64_t.
TEST_F(XmlDocumentTest, FloatAndInt64OutOfRangeCountAsMissing) {
  auto doc = FromText(
      "<Root><S><F>1.25</F><G>x</G><H>1e999</H><I>-123456789012</I><J>99999999999999999999</J>"
      "</S></Root>");
  float f = -1;
  EXPECT_TRUE(doc->GetFloat("S", "F", f));
  EXPECT_FLOAT_EQ(f, 1.25f);
  f = -1;
  EXPECT_FALSE(doc->GetFloat("S", "G", f));
  EXPECT_FALSE(doc->GetFloat("S", "H", f));
  EXPECT_EQ(f, -1);
  int64_t i = 0;
  EXPECT_TRUE(doc->GetInt64("S", "I", i));
  EXPECT_EQ(i, -123456789012);
  i = 5;
  EXPECT_FALSE(doc->GetInt64("S", "J", i));
  EXPECT_EQ(i, 5);
}

TEST_F(XmlDocumentTest, DomKeepsChildOrderCommentsAndAttributeOrder) {
  auto doc = FromText(
      "<Format><Event id=\"1\" numberOfArguments=\"0\" format=\"a\"/><!-- note -->"
      "<File id=\"2\" Name=\"b.c\"/></Format>");
  // FirstChild and NextSibling visit every node, comments included, whereas the element calls
  // would skip the note between Event and File.
  const tinyxml2::XMLNode* first = doc->Document()->RootElement()->FirstChild();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->ToElement(), nullptr);
  EXPECT_STREQ(first->Value(), "Event");
  const tinyxml2::XMLAttribute* a = first->ToElement()->FirstAttribute();
  EXPECT_STREQ(a->Name(), "id");
  EXPECT_STREQ(a->Next()->Name(), "numberOfArguments");
  EXPECT_STREQ(a->Next()->Next()->Name(), "format");
  const tinyxml2::XMLNode* second = first->NextSibling();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->ToComment(), nullptr);
  // The blanks around the comment's text are kept as written.
  EXPECT_STREQ(second->Value(), " note ");
  EXPECT_STREQ(second->NextSibling()->Value(), "File");
}

// Comments of the built-in configuration must survive loading as nodes of the document. The count
// covers the direct children of AcpiSignals only, so adding or removing a comment in that section
// of the resource changes the expected 5, and the first child has to remain a comment.
TEST_F(XmlDocumentTest, BuiltInConfigurationKeepsItsDrawings) {
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  ASSERT_TRUE(config.Load());
  const tinyxml2::XMLElement* acpi =
      config.Document()->RootElement()->FirstChildElement("AcpiSignals");
  ASSERT_NE(acpi, nullptr);
  int comments = 0;
  for (const tinyxml2::XMLNode* n = acpi->FirstChild(); n; n = n->NextSibling()) {
    if (n->ToComment()) ++comments;
  }
  EXPECT_EQ(comments, 5);
  EXPECT_NE(acpi->FirstChild()->ToComment(), nullptr);
}

}  // namespace
