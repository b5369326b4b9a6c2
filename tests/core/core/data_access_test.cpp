/*
 * Tests DataAccessReporter, which counts data accesses by kind and sends the counts as a binary
 * record to an application that may or may not be running. The reporter owns a FakeChannel, whose
 * state lives in the fixture, so a test can start or stop the application and read the records
 * written. Time is moved through clock_, because reports are limited to one per interval. The
 * tests decode records with U32 and Count and check layout, timing, resets and concurrent use.
 * Name ids and the mailslot name are checked separately.
 */
#include "core/core/data_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_status.h"
#include "tests/support/test_support.h"

namespace {

using qvrcore::DataAccessReporter;

// The application's side as the reporter sees it: whether its mutex exists and whether its
// mailslot can be opened, and every record written.
struct ChannelState {
  // Guards records, which several threads may write to. The flags are set by the test thread
  // between calls.
  std::mutex mutex;
  bool running = false;
  bool mailslotExists = false;
  bool open = false;
  int opens = 0;
  std::u16string user = u"u";
  std::vector<std::string> records;
  // Runs inside Write, giving a test the moment when a record has been built but not yet stored.
  std::function<void()> duringWrite;
};

class FakeChannel : public qvrcore::NotificationChannel {
 public:
  explicit FakeChannel(ChannelState* state) : s_(state) {}
  std::u16string UserName() override { return s_->user; }
  bool ApplicationRunning() override { return s_->running; }
  bool Open(const std::u16string&) override {
    ++s_->opens;
    // An attempt fails while the mailslot does not exist, whether or not the application counts as
    // running.
    s_->open = s_->mailslotExists;
    return s_->open;
  }
  bool IsOpen() override { return s_->open; }
  void Close() override { s_->open = false; }
  void Write(const void* data, size_t size) override {
    // Called before the lock, so a hook that leads to another Write would not block on the mutex.
    if (s_->duringWrite) s_->duringWrite();
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->records.emplace_back(static_cast<const char*>(data), size);
  }

 private:
  ChannelState* s_;
};

uint32_t U32(const std::string& r, size_t at) {
  uint32_t v;
  // Copied bytewise because the offset need not be aligned for a uint32_t. at + 4 must not go past
  // the end of r.
  std::memcpy(&v, r.data() + at, 4);
  return v;
}
uint16_t Count(const std::string& r, int kind) {
  uint16_t v;
  // The field at byte 24 gives the start of the counters in 16-bit units, hence the doubling. With
  // 35 there, the counter of kind 3 is at byte 70 + 6 = 76.
  std::memcpy(&v, r.data() + 2 * U32(r, 24) + 2 * kind, 2);
  return v;
}

class DataAccessTest : public testing::Test {
 protected:
  std::unique_ptr<DataAccessReporter> Make(const std::u16string& path = u"C:\\a.exe") {
    return std::make_unique<DataAccessReporter>(std::make_unique<FakeChannel>(&state_), 4321, path);
  }
  tstest::TestClockScope clock_;
  ChannelState state_;
};

TEST_F(DataAccessTest, TheRecordOfAOneCharacterUserAndAShortPath) {
  auto reporter = Make();
  const std::string r = reporter->Record();
  // The offsets from byte 16 on are in 16-bit units. The user starts at 24 (byte 48) and takes 2
  // units with its terminator. The path starts at 26 and takes 9, the 16 counters start at 35, and
  // the end is 51, which is 102 bytes.
  ASSERT_EQ(r.size(), 102u);
  EXPECT_EQ(U32(r, 0), 0x30544E50u);
  EXPECT_EQ(U32(r, 4), 256u);
  EXPECT_EQ(U32(r, 8), 4321u);
  EXPECT_EQ(U32(r, 12), 102u);
  EXPECT_EQ(U32(r, 16), 24u);
  EXPECT_EQ(U32(r, 20), 26u);
  EXPECT_EQ(U32(r, 24), 35u);
  EXPECT_EQ(U32(r, 28), 51u);
  EXPECT_EQ(r.substr(32, 16), std::string(16, '\0'));
  EXPECT_EQ(r.substr(48, 4), std::string("u\0\0\0", 4));
  EXPECT_EQ(r.substr(52, 18), std::string("C\0:\0\\\0a\0.\0e\0x\0e\0\0\0", 18));
}

TEST_F(DataAccessTest, LongNamesAndPathsAreCutAndStillFit) {
  state_.user = std::u16string(5000, u'n');
  auto reporter = Make(std::u16string(5000, u'p'));
  const std::string r = reporter->Record();
  // Each text gets at most 1024 units, so the path starts at 1048 and the counters at 2072.
  EXPECT_EQ(U32(r, 20), 24u + 1024u);
  EXPECT_EQ(U32(r, 24), 24u + 2048u);
  EXPECT_LE(r.size(), DataAccessReporter::kRecordBytes);
  EXPECT_EQ(U32(r, 12), r.size());
}

struct KindCase {
  int kind;
  int counted;  // -1: none
};

class DataAccessKinds : public DataAccessTest, public testing::WithParamInterface<KindCase> {};

TEST_P(DataAccessKinds, OnlyKinds0To15AreCountedButAnyCallCanReport) {
  const KindCase& c = GetParam();
  state_.running = state_.mailslotExists = true;
  auto reporter = Make();
  // Already open before any access is reported: the constructor tries the channel when the
  // application is running.
  ASSERT_TRUE(state_.open);
  reporter->NotifyDataAccess(3);  // the first call reports at once
  ASSERT_EQ(state_.records.size(), 1u);
  EXPECT_EQ(Count(state_.records[0], 3), 1);
  reporter->NotifyDataAccess(5);  // within the interval: counted, not reported
  EXPECT_EQ(state_.records.size(), 1u);
  // One millisecond past the 500 interval, so the next call reports.
  clock_.Advance(501);
  EXPECT_EQ(reporter->NotifyDataAccess(c.kind), QVR_STATUS_NO_ERROR);
  ASSERT_EQ(state_.records.size(), 2u);
  for (int kind = 0; kind < 16; ++kind) {
    // Kind 5 was counted once inside the interval, and c.kind adds one if it is in range. Kind 3
    // must be back at 0, since its count went out with the first record. For 16 or -1 a record is
    // still sent, holding the 5 alone.
    const int expected = (kind == 5) + (kind == c.counted);
    EXPECT_EQ(Count(state_.records[1], kind), expected) << kind;
  }
}

// Both ends of the valid range, the values just outside them, and the largest int.
INSTANTIATE_TEST_SUITE_P(Kinds, DataAccessKinds,
                         testing::Values(KindCase{0, 0}, KindCase{15, 15}, KindCase{16, -1},
                                         KindCase{-1, -1}, KindCase{0x7FFFFFFF, -1}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return tstest::ReadableName(std::to_string(info.param.kind));
                         });

TEST_F(DataAccessTest, ReportsAtMostOncePerHalfSecond) {
  state_.running = state_.mailslotExists = true;
  auto reporter = Make();
  reporter->NotifyDataAccess(0);
  clock_.Advance(500);  // exactly the interval: not yet
  reporter->NotifyDataAccess(0);
  EXPECT_EQ(state_.records.size(), 1u);
  clock_.Advance(1);
  reporter->NotifyDataAccess(0);
  ASSERT_EQ(state_.records.size(), 2u);
  // The call at 500 was counted though not reported, and the one at 501 adds itself before
  // reporting: 2.
  EXPECT_EQ(Count(state_.records[1], 0), 2);
}

TEST_F(DataAccessTest, AnApplicationStartedLaterGetsTheAccumulatedCounts) {
  auto reporter = Make();
  EXPECT_FALSE(state_.open);
  reporter->NotifyDataAccess(1);  // a report without a reader: counts reset, nothing written
  reporter->NotifyDataAccess(1);
  clock_.Advance(501);
  state_.running = state_.mailslotExists = true;
  reporter->NotifyDataAccess(2);
  ASSERT_EQ(state_.records.size(), 1u);
  // The first of the two accesses of kind 1 was dropped with the report nobody could read, and the
  // second was kept.
  EXPECT_EQ(Count(state_.records[0], 1), 1);
  EXPECT_EQ(Count(state_.records[0], 2), 1);
  // The application goes: the mailslot is closed at the next report and nothing is written.
  state_.running = false;
  clock_.Advance(501);
  reporter->NotifyDataAccess(2);
  EXPECT_FALSE(state_.open);
  EXPECT_EQ(state_.records.size(), 1u);
}

TEST_F(DataAccessTest, CountsTakenWhileARecordIsWrittenGoToTheNextReport) {
  state_.running = state_.mailslotExists = true;
  auto reporter = Make();
  DataAccessReporter* r = reporter.get();
  bool inner = false;
  state_.duringWrite = [&] {
    // Stops the hook from calling itself again if the inner access should write a record too.
    if (inner) return;
    inner = true;
    r->NotifyDataAccess(7);  // another thread's access during the write, in effect
  };
  reporter->NotifyDataAccess(7);
  ASSERT_EQ(state_.records.size(), 1u);
  // The access made during the write is not in this record. It must turn up in the next one,
  // neither lost nor counted twice.
  EXPECT_EQ(Count(state_.records[0], 7), 1);
  state_.duringWrite = nullptr;
  clock_.Advance(501);
  reporter->NotifyDataAccess(0);
  ASSERT_EQ(state_.records.size(), 2u);
  EXPECT_EQ(Count(state_.records[1], 7), 1);
}

TEST_F(DataAccessTest, CountersWrapAt16Bits) {
  state_.running = state_.mailslotExists = true;
  auto reporter = Make();
  // Uses up the immediate first report. The clock then stands still, so the whole loop falls
  // within one interval.
  reporter->NotifyDataAccess(0);
  for (int i = 0; i < 65537; ++i) reporter->NotifyDataAccess(4);
  clock_.Advance(501);
  reporter->NotifyDataAccess(0);
  // 65537 accesses in a 16-bit counter leave 65537 - 65536 = 1.
  EXPECT_EQ(Count(state_.records.back(), 4), 1);
}

TEST_F(DataAccessTest, NameIdsInTheOrderTextsAreFirstSeen) {
  auto reporter = Make();
  EXPECT_EQ(reporter->NameId(u"depth"), 0x349A25D0);
  EXPECT_EQ(reporter->NameId(u"colour"), 0x349A25D1);
  EXPECT_EQ(reporter->NameId(u"depth"), 0x349A25D0);
  // Case matters, so "Depth" is a new text and takes the next id.
  EXPECT_EQ(reporter->NameId(u"Depth"), 0x349A25D2);
  EXPECT_EQ(reporter->NameId(nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(reporter->NameId(u"colour"), 0x349A25D1);
}

TEST_F(DataAccessTest, ManyThreadsCountNameAndReport) {
  state_.running = state_.mailslotExists = true;
  auto reporter = Make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        reporter->NotifyDataAccess(t);
        // Each thread names 20 texts. i is a multiple of 100 and 100 % 7 is 2, so i % 7 goes
        // through all seven remainders and the letters a to g all get ids.
        if (i % 100 == 0) reporter->NameId(std::u16string(1, u'a' + i % 7).c_str());
      }
    });
  }
  std::thread ticker([&] {
    // Moves time on by 2000 in all while the threads count, so reports can fall in the middle of
    // their work.
    for (int i = 0; i < 20; ++i) clock_.Advance(100);
  });
  for (auto& thread : threads) thread.join();
  ticker.join();
  clock_.Advance(501);
  // Kind -1 adds to no counter but still triggers a report, which brings out the counts left over.
  // 2000 per kind is far below the 16-bit limit, so the sums below are exact.
  reporter->NotifyDataAccess(-1);
  // Nothing lost: every count is in exactly one record.
  for (int t = 0; t < 4; ++t) {
    int total = 0;
    for (const auto& record : state_.records) total += Count(record, t);
    EXPECT_EQ(total, 2000) << t;
  }
  // The letters a to g took the first seven ids in an unknown order, so the next new text gets the
  // base plus 7.
  EXPECT_EQ(reporter->NameId(u"h"), 0x349A25D0 + 7);
}

TEST(MailslotNames, OfTheUser) {
  EXPECT_EQ(qvrcore::MailslotName(u"alice"), u"\\\\.\\mailslot\\alice\\pnt_mailslot");
}

}  // namespace
