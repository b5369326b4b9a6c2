// Scope traces through a capturing logger, the scope guard and the UTF conversions.
#include "service/common/scope_log.h"

#include <gtest/gtest.h>

#include <memory>

#include "service/common/scope_guard.h"
#include "service/common/text.h"
#include "tests/service/capturing_logger.h"

namespace {

// Checks three small helpers. A ScopeLog writes one record when it is created and one when it is
// destroyed, so the tests close its block before they read the capturing logger. Scope guards are
// counted by how often their action runs, and the UTF conversions are compared in both directions.
// These constants are the signatures expected in the two records.
constexpr char kEnter[] =
    "nox::ScopeLog::ScopeLog(std::basic_string<char, std::char_traits<char>, "
    "std::allocator<char>>)";
constexpr char kLeave[] = "nox::ScopeLog::~ScopeLog()";

TEST(ScopeLog, WritesEntryAndExitAtVerboseWithItsOwnPosition) {
  tstest::CapturingLogger capture(qvrlog::kVerbose);
  { nox::ScopeLog scope(std::string("void Cam::Start() 100%s %d")); }
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.level, 2500);
    // The percent signs must come through untouched: the name is text, not a format.
    EXPECT_EQ(record.message, "void Cam::Start() 100%s %d");
    EXPECT_EQ(record.file, "jvlog");
  }
  // Line and function are those of ScopeLog's constructor and destructor, not of the traced scope.
  EXPECT_EQ(records[0].line, 28);
  EXPECT_EQ(records[0].function, kEnter);
  EXPECT_EQ(records[1].line, 31);
  EXPECT_EQ(records[1].function, kLeave);
}

TEST(ScopeLog, StaticNameAndLongNameCutAt1022) {
  tstest::CapturingLogger capture(qvrlog::kVerbose);
  const std::string longName(1500, 'n');
  { nox::ScopeLog scope(longName); }
  { NOX_SCOPE_LOG(); }
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 4u);
  // Of 1500 characters 1022 remain, in the entry and the exit record alike.
  EXPECT_EQ(records[0].message, std::string(1022, 'n'));
  EXPECT_EQ(records[1].message, std::string(1022, 'n'));
  EXPECT_NE(records[2].message.find("TestBody"), std::string::npos);
  EXPECT_EQ(records[2].message, records[3].message);
}

TEST(ScopeLog, SilentWhenVerboseIsOffAndEachEndChecksAtItsOwnMoment) {
  tstest::CapturingLogger capture(qvrlog::kTrace);
  { nox::ScopeLog scope("off"); }
  EXPECT_TRUE(capture.Records().empty());
  {
    nox::ScopeLog scope("turned on inside");
    // The entry passed unlogged at the lower level; raising it here lets the exit through, so a
    // lone record with the destructor's line remains.
    capture.SetLevel(qvrlog::kVerbose);
  }
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].line, 31);
}

TEST(ScopeGuard, RunsItsActionUnlessDismissedAlsoThroughTheBase) {
  int runs = 0;
  {
    auto guard = nox::MakeScopeGuard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    auto guard = nox::MakeScopeGuard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 1);
  {
    auto action = [&] { ++runs; };
    // The guard gets a copy of the lambda, which still counts into runs by reference. Destroying
    // it through the base pointer must run the action.
    std::unique_ptr<nox::ScopeGuardBase> held =
        std::make_unique<nox::ScopeGuard<decltype(action)>>(action);
  }
  EXPECT_EQ(runs, 2);
}

struct Utf8Case {
  std::string utf8;
  std::u16string wide;
};

TEST(TextConversion, WholeStringsWithEmbeddedNulsBothWays) {
  // Explicit lengths keep the NULs, where a plain literal would end at the first. The last row has
  // sequences of 2, 3 and 4 bytes: 9 bytes become 4 units, the final two a surrogate pair.
  const Utf8Case cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {std::string("\0", 1), std::u16string(u"\0", 1)},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nox::Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(nox::WideToUtf8(c.wide), c.utf8);
  }
  // The literal is split because b would otherwise be read as another digit of the hex escape. One
  // invalid byte gives one U+FFFD.
  EXPECT_EQ(nox::Utf8ToWide("a\xff"
                            "b"),
            u"a\uFFFDb");
  // An unpaired surrogate is replaced as well: the three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(nox::WideToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

}  // namespace
