/*
 * Counts data accesses by kind and, about every half second at most, sends the counts with the
 * process id, user name and executable path over the channel. The constructor lays out the binary
 * record once, and from then on only the counters at its end change. NotifyDataAccess adds to a
 * counter without locking; a caller that finds the interval passed goes on to Report, which takes
 * the counts out and writes a copy. Name ids are a separate table under its own lock.
 */
#include "core/core/data_access.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/logging/core_log.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"
#include "platform/win32/timeapi.h"

namespace qvrcore {

namespace {

int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void Put32(uint8_t* record, size_t byte, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[byte + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the text and its terminator at `unit` (16-bit units), at most kMaxText characters;
// returns the unit after the terminator.
size_t PutText(uint8_t* record, size_t unit, const std::u16string& text) {
  const size_t n = std::min(text.size(), DataAccessReporter::kMaxText);
  // The loop runs one step past n so that the terminator is written too.
  for (size_t i = 0; i <= n; ++i) {
    const char16_t c = i < n ? text[i] : 0;
    record[2 * (unit + i)] = static_cast<uint8_t>(c);
    record[2 * (unit + i) + 1] = static_cast<uint8_t>(c >> 8);
  }
  return unit + n + 1;
}

// Before the first report: far enough back that the first call always reports.
constexpr int64_t kNeverReported = std::numeric_limits<int64_t>::min() / 2;

}  // namespace

std::u16string MailslotName(const std::u16string& userName) {
  return u"\\\\.\\mailslot\\" + userName + u"\\pnt_mailslot";
}

DataAccessReporter::DataAccessReporter(std::unique_ptr<NotificationChannel> channel,
                                       uint32_t processId, const std::u16string& executablePath)
    : channel_(std::move(channel)), lastReport_(kNeverReported) {
  std::memset(record_, 0, sizeof record_);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  interval_ = frequency.QuadPart / 2;
  Put32(record_, 0, kMagic);
  Put32(record_, 4, kVersion);
  Put32(record_, 8, processId);
  const std::u16string user = channel_->UserName();
  const size_t nameUnit = 24;
  const size_t pathUnit = PutText(record_, nameUnit, user);
  // With both texts at the 1023 limit the counters start at unit 24 + 1024 + 1024 = 2072 and end
  // at 2088, byte 4176, which fits kRecordBytes. Check that sum again when raising kMaxText or
  // kKinds.
  const size_t countersUnit = PutText(record_, pathUnit, executablePath);
  const size_t endUnit = countersUnit + kKinds;
  recordSize_ = 2 * endUnit;
  countersByte_ = 2 * countersUnit;
  Put32(record_, 12, static_cast<uint32_t>(recordSize_));
  Put32(record_, 16, static_cast<uint32_t>(nameUnit));
  Put32(record_, 20, static_cast<uint32_t>(pathUnit));
  Put32(record_, 24, static_cast<uint32_t>(countersUnit));
  Put32(record_, 28, static_cast<uint32_t>(endUnit));
  channel_->Open(user);
}

DataAccessReporter::~DataAccessReporter() {
  if (channel_->IsOpen()) channel_->Close();
}

// The counters live inside the byte record and are reached as 16-bit atomics. Their offset is
// twice a unit count and therefore even, as the atomic access needs.
std::atomic_ref<uint16_t> DataAccessReporter::Counter(int kind) const {
  return std::atomic_ref<uint16_t>(
      *reinterpret_cast<uint16_t*>(record_ + countersByte_ + 2 * static_cast<size_t>(kind)));
}

qvrStatus DataAccessReporter::NotifyDataAccess(int kind) {
  // A kind outside 0 to 15 is not counted, yet the call can still trigger a report.
  if (kind >= 0 && kind < kKinds) Counter(kind).fetch_add(1, std::memory_order_relaxed);
  const int64_t now = qvrcore::Counter();
  if (now - lastReport_.load(std::memory_order_relaxed) <= interval_) return QVR_STATUS_NO_ERROR;
  Report(now);
  return QVR_STATUS_NO_ERROR;
}

void DataAccessReporter::Report(int64_t now) {
  TraceScope scope(qvrlog::kVerbose, "NotifyDataAccess");
  std::lock_guard<std::recursive_mutex> lock(reportLock_);
  // Checked again under the lock: a caller that waited here while another reported finds
  // lastReport_ renewed and leaves.
  if (now - lastReport_.load(std::memory_order_relaxed) <= interval_) return;
  if (channel_->ApplicationRunning()) {
    if (!channel_->IsOpen()) channel_->Open(channel_->UserName());
  } else if (channel_->IsOpen()) {
    channel_->Close();
  }
  // The counts go out of the record as they are taken, so that accesses counted while the
  // record is written go into the next report instead of being lost.
  uint8_t snapshot[kRecordBytes];
  std::memcpy(snapshot, record_, countersByte_);
  for (int kind = 0; kind < kKinds; ++kind) {
    // The counts are taken even when the channel is closed, so those of an interval without a
    // listener are not carried over.
    const uint16_t count = Counter(kind).exchange(0, std::memory_order_relaxed);
    snapshot[countersByte_ + 2 * kind] = static_cast<uint8_t>(count);
    snapshot[countersByte_ + 2 * kind + 1] = static_cast<uint8_t>(count >> 8);
  }
  // Callers during the write count and leave without waiting for the lock.
  lastReport_.store(now, std::memory_order_relaxed);
  if (channel_->IsOpen()) channel_->Write(snapshot, recordSize_);
}

int32_t DataAccessReporter::NameId(const char16_t* name) {
  if (!name) return QVR_STATUS_HANDLE_INVALID;
  std::lock_guard<std::mutex> lock(namesLock_);
  // The id comes from the table size before the insertion: the first name gets kFirstNameId, the
  // second kFirstNameId + 1, and a known name keeps its id.
  const auto [entry, added] =
      names_.try_emplace(name, kFirstNameId + static_cast<int32_t>(names_.size()));
  return entry->second;
}

std::string DataAccessReporter::Record() const {
  std::string out(reinterpret_cast<const char*>(record_), countersByte_);
  for (int kind = 0; kind < kKinds; ++kind) {
    const uint16_t count = Counter(kind).load(std::memory_order_relaxed);
    out.push_back(static_cast<char>(count & 0xFF));
    out.push_back(static_cast<char>(count >> 8));
  }
  return out;
}

}  // namespace qvrcore
