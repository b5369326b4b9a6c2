// Status names, and the three reactions to a camera-library status: their log lines, levels and
// exceptions.
#include "service/libnox_camera_zanto/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "service/common/exceptions.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/test_support.h"

namespace {

using Zanto::TZANTO_STATUS;

// Turns a plain number into a status, so that the tables can also hold numbers that have no
// enumerator, such as 1200 or -1.
TZANTO_STATUS S(int32_t value) { return static_cast<TZANTO_STATUS>(value); }

// One status and the whole text expected for it: the name followed by the number in brackets, or
// the bare decimal number where there is no name.
struct NameCase {
  int32_t status;
  const char* text;
};
// The rows sit on the edges where a lookup can slip: the first and last names of a range, a gap
// inside one, 4513 with its unnamed neighbour 4514, 9999 beside 10000, and the negative numbers
// down to the smallest.
const NameCase kNames[] = {
    {0, "zantoSuccess (0)"},
    {1000, "zanto_ERROR_START (1000)"},
    {1140, "zantoInvalidSyncScrope (1140)"},
    {1160, "zantoItemUnAvailable (1160)"},
    {1200, "1200"},  // a gap
    {1520, "zantoPropertyIsAuto (1520)"},
    {2060, "zantoDFUBadOEMInfoData (2060)"},
    {3010, "zantoOldCalibration (3010)"},
    {4040, "zanto_Firmware_ERROR_FlashRegionIsLocked (4040)"},
    {4200, "zanto_Acpi_ERROR_ACPIDeviceNotFound (4200)"},
    {4513, "zanto_Firmware_ERROR_END (4513)"},
    {4514, "4514"},  // only the current generation names it
    {4999, "zanto_ERROR_END (4999)"},
    {9999, "zanto_WARNING_END (9999)"},
    {10000, "10000"},
    {-1, "-1"},
    {INT32_MIN, "-2147483648"},
};

class StatusName : public testing::TestWithParam<NameCase> {};

TEST_P(StatusName, NameOrDecimalNumber) {
  EXPECT_EQ(zanto::StatusToString(S(GetParam().status)), GetParam().text);
}

// The row's number names the test. It passes through ReadableName because gtest does not accept
// the minus sign of -1 in a test name.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusName, testing::ValuesIn(kNames), [](const auto& info) {
  return tstest::ReadableName(std::to_string(info.param.status));
});

// Walks 11100 consecutive values and treats a text that differs from the plain number as a name.
// Such a text must end in its own number: for 1010 the last 4 + 3 characters have to be " (1010)".
TEST(StatusName, EveryNameOfTheOlderGenerationAndNoOther) {
  int named = 0;
  for (int32_t v = -100; v < 11000; ++v) {
    const std::string text = zanto::StatusToString(S(v));
    if (text != std::to_string(v)) {
      ++named;
      EXPECT_EQ(text.substr(text.size() - std::to_string(v).size() - 3),
                " (" + std::to_string(v) + ")");
    }
  }
  // The total catches a name added or dropped anywhere in the walked range, also for values that
  // have no row in kNames.
  EXPECT_EQ(named, 120);
}

enum class Reaction { kLogAndThrow, kWarn, kThrowOnError };

// An empty `logged` demands that nothing is logged, and `level` is then not compared. An empty
// `what` demands that nothing is thrown, with `carried` left at 0.
struct ReactionCase {
  const char* name;
  Reaction reaction;
  int32_t status;
  std::string text;
  std::optional<std::string> logged;  // message of the one log line, if any
  int level;
  std::optional<std::string> what;  // what() of the exception, if one is thrown
  int32_t carried;
  bool itemUnavailable;
};

// Each reaction joins its text differently: log-and-throw appends the status directly, the warning
// puts a space between, and throw-on-error puts " status: " between. The percent rows would come
// out changed if the caller's text were ever used as a format string. For throw-on-error, 1090 and
// 1160 become the item-unavailable exception with -3, while 1010 becomes -201; an empty text drops
// the log line but not the exception.
const ReactionCase kReactions[] = {
    {"log and throw", Reaction::kLogAndThrow, 1130, "SelectZANTODevice failed: ",
     "SelectZANTODevice failed: zantoDeviceNotConnected (1130)", qvrlog::kError,
     "CameraException: SelectZANTODevice failed: zantoDeviceNotConnected (1130) (1130)", 1130,
     false},
    {"log and throw unnamed", Reaction::kLogAndThrow, 4514, "x ", "x 4514", qvrlog::kError,
     "CameraException: x 4514 (4514)", 4514, false},
    {"log and throw percent", Reaction::kLogAndThrow, 1010, "100%s %d ",
     "100%s %d zantoFailure (1010)", qvrlog::kError,
     "CameraException: 100%s %d zantoFailure (1010) (1010)", 1010, false},
    {"warn on success", Reaction::kWarn, 0, "CloseCamera: ", std::nullopt, 0, std::nullopt, 0,
     false},
    {"warn", Reaction::kWarn, 1010, "CloseCamera: ", "CloseCamera:  zantoFailure (1010)",
     qvrlog::kWarn, std::nullopt, 0, false},
    {"warn percent", Reaction::kWarn, 1070, "%n%s", "%n%s zantoTimeOut (1070)", qvrlog::kWarn,
     std::nullopt, 0, false},
    {"throw on error success", Reaction::kThrowOnError, 0, "anything", std::nullopt, 0,
     std::nullopt, 0, false},
    {"throw on error not supported", Reaction::kThrowOnError, 1090, "QueryProperty",
     "QueryProperty status: zantoNotSupported (1090)", qvrlog::kError,
     "CameraException: Item unavailable (-3)", -3, true},
    {"throw on error item unavailable", Reaction::kThrowOnError, 1160, "Get",
     "Get status: zantoItemUnAvailable (1160)", qvrlog::kError,
     "CameraException: Item unavailable (-3)", -3, true},
    {"throw on error empty text", Reaction::kThrowOnError, 1010, "", std::nullopt, 0,
     "CameraException: -201", -201, false},
    {"throw on error percent", Reaction::kThrowOnError, 1010, "%s%d",
     "%s%d status: zantoFailure (1010)", qvrlog::kError, "CameraException: -201", -201, false},
};

class StatusReaction : public testing::TestWithParam<ReactionCase> {};

// Runs one row and gathers what was thrown. The three locals start as "nothing thrown", so a row
// without an exception compares against exactly those values.
TEST_P(StatusReaction, LogsAndThrowsAsItsRowSays) {
  const ReactionCase& c = GetParam();
  tstest::CapturingLogger capture(qvrlog::kVerbose);
  std::optional<std::string> what;
  int32_t carried = 0;
  bool itemUnavailable = false;
  try {
    switch (c.reaction) {
      case Reaction::kLogAndThrow:
        // There is no break because this call leaves by exception. If it returned, the warning
        // below would run too and its extra record would fail the count.
        zanto::Status::LogAndThrow(c.text, S(c.status));
      case Reaction::kWarn:
        zanto::Status::LogWarningOnZantoIssue(c.text, S(c.status));
        break;
      case Reaction::kThrowOnError:
        zanto::detail::ThrowExceptionOnZantoError(S(c.status), c.text);
        break;
    }
  } catch (const nox::ItemUnavailableException& e) {
    // Handlers are tried in order, so this one stands before the general camera exception to keep
    // the special type recognisable.
    what = e.what();
    carried = e.Status();
    itemUnavailable = true;
  } catch (const nox::CameraStatusException& e) {
    what = e.what();
    carried = e.Status();
  }
  EXPECT_EQ(what, c.what);
  EXPECT_EQ(carried, c.carried);
  EXPECT_EQ(itemUnavailable, c.itemUnavailable);
  const auto records = capture.Records();
  if (c.logged) {
    // This has to be an ASSERT, since the next lines read records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, *c.logged);
    EXPECT_EQ(records[0].level, c.level);
  } else {
    EXPECT_TRUE(records.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusReaction, testing::ValuesIn(kReactions),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// Checks that the log threshold affects only the log, never the throwing, and that the log line
// has a length limit which the exception text does not share.
TEST(StatusReaction, LevelOffLogsNothingButStillThrowsAndLongTextIsCut) {
  {
    // With the threshold at kFatal, both the error and the warning records are filtered out. The
    // block ends this capture before the next one starts.
    tstest::CapturingLogger capture(qvrlog::kFatal);
    EXPECT_THROW(zanto::Status::LogAndThrow("t", S(1010)), nox::CameraStatusException);
    zanto::Status::LogWarningOnZantoIssue("t", S(1010));
    EXPECT_THROW(zanto::detail::ThrowExceptionOnZantoError(S(1010), "t"),
                 nox::CameraStatusException);
    EXPECT_TRUE(capture.Records().empty());
  }
  tstest::CapturingLogger capture(qvrlog::kVerbose);
  // At 2000 characters the text alone exceeds the 1022 that a log message keeps, so the status
  // name that follows it is cut off as well.
  const std::string longText(2000, 'l');
  try {
    zanto::Status::LogAndThrow(longText, S(1010));
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(std::string(e.what()), "CameraException: " + longText + "zantoFailure (1010) (1010)");
  }
  ASSERT_EQ(capture.Records().size(), 1u);
  EXPECT_EQ(capture.Records()[0].message, std::string(1022, 'l'));
}

// Looks up names and logs from eight threads together. 8 threads with 200 warnings each must leave
// 1600 records, so a lost or doubled record shows in the count.
TEST(StatusName, ManyThreadsAtOnce) {
  tstest::CapturingLogger capture(qvrlog::kVerbose);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(zanto::StatusToString(S(1160)), "zantoItemUnAvailable (1160)");
        zanto::Status::LogWarningOnZantoIssue("w", S(1010));
      }
    });
  }
  // All threads must have ended before the records are counted, and before `capture` goes out of
  // scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.Records().size(), 1600u);
}

}  // namespace
