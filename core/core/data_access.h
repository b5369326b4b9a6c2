// The session's data-access counters and their report, the 'PNT0' record, to the notification
// application of the same user while that application runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/core/builtin_services.h"

namespace qvrcore {

// Where reports go: the application's named mutex and its per-user mailslot.
class NotificationChannel {
 public:
  virtual ~NotificationChannel() = default;
  // The calling process's account name.
  virtual std::u16string UserName() = 0;
  // Whether the application runs (its mutex exists).
  virtual bool ApplicationRunning() = 0;
  // Opens the mailslot of the user for writing; false when it does not exist.
  virtual bool Open(const std::u16string& userName) = 0;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  // One write of the whole record; failures are not reported.
  virtual void Write(const void* data, size_t size) = 0;
};

// The channel over the platform's named mutex and mailslot.
std::unique_ptr<NotificationChannel> CreateMailslotChannel();

// The mailslot of a user: "\\.\mailslot\<user>\pnt_mailslot".
std::u16string MailslotName(const std::u16string& userName);

class DataAccessReporter : public DataAccessNotifier {
 public:
  static constexpr uint32_t kMagic = 0x30544E50;  // 'PNT0'
  static constexpr uint32_t kVersion = 0x100;
  static constexpr size_t kRecordBytes = 4192;
  static constexpr size_t kMaxText = 1023;  // characters of the name and of the path
  static constexpr int kKinds = 16;
  static constexpr int32_t kFirstNameId = 0x349A25D0;

  // Prepares the record and opens the mailslot when it exists.
  DataAccessReporter(std::unique_ptr<NotificationChannel> channel, uint32_t processId,
                     const std::u16string& executablePath);
  ~DataAccessReporter() override;

  qvrStatus NotifyDataAccess(int kind) override;
  int32_t NameId(const char16_t* name) override;

  // The record as it stands (counters included).
  std::string Record() const;

 private:
  void Report(int64_t now);
  std::atomic_ref<uint16_t> Counter(int kind) const;

  std::unique_ptr<NotificationChannel> channel_;
  alignas(8) mutable uint8_t record_[kRecordBytes];
  size_t countersByte_ = 0;
  size_t recordSize_ = 0;
  int64_t interval_ = 0;
  std::atomic<int64_t> lastReport_;
  std::recursive_mutex reportLock_;
  std::mutex namesLock_;
  std::unordered_map<std::u16string, int32_t> names_;
};

}  // namespace qvrcore
