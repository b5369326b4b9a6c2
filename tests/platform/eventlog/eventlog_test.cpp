// Event sources and entries: what reaches the system root's store, from this process and another.
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/errors.h"
#include "tests/support/test_support.h"

namespace {

// Entries are written with ReportEventW, from this process or from a child that runs report_one,
// and read back through platform::ReadEventLog. The tests compare exact entry counts, so each
// relies on a log that is empty when it begins. A source handle must stay registered until the
// last report through it has returned.
TS_CHILD_MAIN(report_one) {
  HANDLE source = RegisterEventSourceW(nullptr, u"OtherProcess");
  LPCWSTR strings[] = {u"from the child"};
  const BOOL ok =
      ReportEventW(source, EVENTLOG_WARNING_TYPE, 3, 77, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
  // The exit code carries the result across the process border; the parent asserts that it is 0.
  return ok ? 0 : 1;
}

TEST(EventLog, EntryKeepsSourceTypeIdsAndTextWithLineBreaksAndTabs) {
  HANDLE source = RegisterEventSourceW(nullptr, u"TessaviewNox");
  ASSERT_NE(source, nullptr);
  // The second string is null but still counted, and it has to come back as an empty string
  // instead of being dropped.
  LPCWSTR strings[] = {u"failed\tto\r\nload \\ \u00e9", nullptr};
  BYTE data[3] = {1, 2, 3};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 3, strings, data));
  ASSERT_TRUE(DeregisterEventSource(source));

  const auto entries = platform::ReadEventLog();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "TessaviewNox");
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].eventId, 0u);
  EXPECT_EQ(entries[0].dataSize, 3u);
  ASSERT_EQ(entries[0].strings.size(), 2u);
  // The text goes in as UTF-16 and comes out as UTF-8, so the single unit 00E9 becomes the two
  // bytes C3 A9, while tab, line break and backslash survive unchanged.
  EXPECT_EQ(entries[0].strings[0], "failed\tto\r\nload \\ \xc3\xa9");
  EXPECT_EQ(entries[0].strings[1], "");
}

TEST(EventLog, EntriesOfAnotherProcessAndManyThreadsAreWholeLines) {
  // Waiting for the child before any thread starts puts its entry at index 0.
  tstest::ChildProcess child("report_one");
  ASSERT_EQ(child.Wait(), 0);
  HANDLE source = RegisterEventSourceW(u"", u"Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([source] {
      LPCWSTR strings[] = {u"line"};
      for (int i = 0; i < 25; ++i) {
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
      }
    });
  }
  // The eight threads share one handle, so all must have finished before it is deregistered.
  for (auto& t : threads) t.join();
  DeregisterEventSource(source);

  const auto entries = platform::ReadEventLog();
  // One entry from the child plus 8 threads times 25 reports gives 201; entries that were split or
  // run together would change the count or the text.
  ASSERT_EQ(entries.size(), 201u);
  EXPECT_EQ(entries[0].source, "OtherProcess");
  EXPECT_EQ(entries[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(entries[0].category, 3);
  EXPECT_EQ(entries[0].eventId, 77u);
  EXPECT_EQ(entries[0].strings, std::vector<std::string>{"from the child"});
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].source, "Threads");
    EXPECT_EQ(entries[i].strings, std::vector<std::string>{"line"});
  }
}

TEST(EventLog, RefusesBadSourcesHandlesAndArguments) {
  // Clears the last error so that the code checked next must come from the refused call.
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(RegisterEventSourceW(u"\\\\remote", u"X"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // The address of a local int serves as a non-null handle that RegisterEventSourceW never gave
  // out.
  int notASource = 0;
  LPCWSTR strings[] = {u"x"};
  EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(
      ReportEventW(&notASource, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  EXPECT_FALSE(DeregisterEventSource(INVALID_HANDLE_VALUE));

  HANDLE source = RegisterEventSourceW(nullptr, u"Y");
  // One string is announced but the array is null, which is refused even though the source is
  // valid.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(source));
  // None of the refused reports may leave a partial entry behind.
  EXPECT_TRUE(platform::ReadEventLog().empty());
}

}  // namespace
