/*
 * Keeps one in-memory state per camera id and brings it up to date lazily: no thread or timer runs
 * here, each call passes the current time and the elapsed interval is worked out then.
 * Temperatures follow exponential curves, and log records due since the last call are made in a
 * batch and wait in a bounded queue until they are taken. A change of streaming state first
 * settles the time before it under the old state. One mutex covers the states of all cameras,
 * while the made-up flash log depends only on a state key and needs no lock.
 */
#include "camsim/firmware_activity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "camsim/camera.h"

namespace camsim::activity {
namespace {

constexpr uint64_t kDefaultClockStart = 0xFFC00000ull;
constexpr int64_t kDefaultPeriodMs = 100;
constexpr uint64_t kTicksPerMs = 100;  // 10 us ticks
// A read after a long pause makes at most this many records; the rest counts as skipped.
constexpr uint64_t kMostRecordsPerRead = 4 * kPendingRecords;

// Base 0 lets the text choose its radix, so "0x10" reads as 16. Text that doesn't start with a
// number, or a number out of range, gives the fallback instead of an exception.
int64_t IntState(const Camera& camera, const char* name, int64_t fallback) {
  const std::string text = camera.Get(name);
  if (text.empty()) return fallback;
  try {
    return std::stoll(text, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}

struct Record {
  uint8_t bytes[kRecordBytes];
};

struct Firmware {
  bool booted = false;
  uint64_t bootMs = 0;
  // Counts of running streams rather than flags; index 1 stays unused so that the interface number
  // can index directly.
  int streaming[3] = {0, 0, 0};  // by interface number 0 and 2
  // The thermal state: temperature rises above rest, and when it was last brought up to date.
  double memsRise = 0, irRise = 0;
  uint64_t thermalMs = 0;
  // The RAM log.
  uint64_t loggedUntilMs = 0;  // records are made up to this time
  uint64_t records = 0;        // made so far, for the event mix
  uint8_t sequence = 0;
  uint64_t skipped = 0;
  std::deque<Record> pending;
};

std::mutex g_lock;  // guards g_firmware
std::map<std::string, Firmware> g_firmware;

// Call with g_lock held, and keep holding it while using the reference. The first call for a
// camera id sets its boot time, from which the log's time stamps count.
Firmware& Of(const Camera& camera, uint64_t nowMs) {
  Firmware& f = g_firmware[camera.id()];
  if (!f.booted) {
    f.booted = true;
    f.bootMs = nowMs;
    f.thermalMs = nowMs;
    f.loggedUntilMs = nowMs;
  }
  return f;
}

bool AnyStreaming(const Firmware& f) { return f.streaming[0] > 0 || f.streaming[2] > 0; }

// Brings the temperatures up to now: toward the warm values while depth streams, toward rest
// otherwise.
void AdvanceThermal(Firmware& f, uint64_t nowMs) {
  // The difference below is unsigned, so a time earlier than the last update would turn into a
  // huge interval.
  if (nowMs <= f.thermalMs) return;
  const double seconds = static_cast<double>(nowMs - f.thermalMs) / 1000.0;
  f.thermalMs = nowMs;
  const bool warming = f.streaming[2] > 0;
  const double memsTarget = warming ? kWarmMemsC : 0.0, irTarget = warming ? kWarmIrC : 0.0;
  // The exact solution for the interval, so the result doesn't depend on how often it is called.
  // After 60 s of depth from rest, the MEMS rise is 12 * (1 - 1/e) = 7.59, which is reported as
  // 5009 hundredths.
  f.memsRise = memsTarget + (f.memsRise - memsTarget) * std::exp(-seconds / kMemsTimeConstantS);
  f.irRise = irTarget + (f.irRise - irTarget) * std::exp(-seconds / kIrTimeConstantS);
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

Record MakeRecord(uint16_t file, uint16_t event, uint16_t line, uint8_t sequence, uint16_t p1,
                  uint16_t p2, uint32_t p3, uint32_t stamp) {
  Record r{};
  r.bytes[1] = 2;  // the depth core
  Put16(r.bytes + 2, file & 0x7FF);
  Put16(r.bytes + 4, event);
  Put16(r.bytes + 6, static_cast<uint32_t>(line & 0xFFF) | (static_cast<uint32_t>(sequence) << 12));
  Put16(r.bytes + 8, p1);
  Put16(r.bytes + 10, p2);
  Put32(r.bytes + 12, p3);
  Put32(r.bytes + 16, stamp);
  return r;
}

uint32_t Stamp(const Camera& camera, const Firmware& f, uint64_t atMs) {
  const uint64_t start = static_cast<uint64_t>(
      IntState(camera, kLogClockStartKey, static_cast<int64_t>(kDefaultClockStart)));
  const uint64_t scale =
      static_cast<uint64_t>(std::max<int64_t>(1, IntState(camera, kLogTimeScaleKey, 1)));
  // The cast keeps the low 32 bits, which makes the wrap. With the defaults, 41944 ms after boot
  // is 4194400 ticks, 96 past the wrap, so the stamp is 96.
  return static_cast<uint32_t>(start + (atMs - f.bootMs) * kTicksPerMs * scale);
}

// The n-th record of a streaming camera: mostly time measurements of the frame loop, every
// fifth an I2C write to the colour sensor.
Record Event(const Camera& camera, Firmware& f, uint64_t atMs) {
  const uint64_t n = f.records++;
  const uint8_t sequence = f.sequence;
  // Ids run from 0 to 14, which leaves 15 free to mark overflow records. A record that Queue then
  // drops has still used up its id.
  f.sequence = static_cast<uint8_t>((f.sequence + 1) % 15);
  const uint32_t stamp = Stamp(camera, f, atMs);
  if (n % 5 == 4) {
    return MakeRecord(kFileI2cDispatch, kEventI2cWrite, 214, sequence, 0x6C,
                      static_cast<uint16_t>(0x3500 + (n / 5) % 16), 0, stamp);
  }
  return MakeRecord(kFileLogger, kEventTimeMeasurement, 188, sequence,
                    static_cast<uint16_t>(100 + n % 7), 0,
                    static_cast<uint32_t>(33000 + (n * 37) % 900), stamp);
}

void Queue(const Camera& camera, Firmware& f, const Record& r, uint64_t atMs) {
  if (f.pending.size() >= kPendingRecords) {
    ++f.skipped;
    return;
  }
  // Room appears only after the host has read, so the first record queued after that is preceded
  // by the report of how many were lost.
  if (f.skipped > 0) {
    const uint8_t sequence = camera.generation() == 0 ? f.sequence : kOverflowSequenceId;
    f.pending.push_back(MakeRecord(kFileLogger, kEventLoggerOverflow, 96, sequence,
                                   static_cast<uint16_t>(std::min<uint64_t>(f.skipped, 0xFFFF)), 0,
                                   0, Stamp(camera, f, atMs)));
    f.skipped = 0;
    if (f.pending.size() >= kPendingRecords) return;
  }
  f.pending.push_back(r);
}

// Makes the records due between the last read and now while something streamed.
void Produce(const Camera& camera, Firmware& f, uint64_t nowMs) {
  // At least 1 ms, because a period of 0 would keep the loop below from ever ending.
  const uint64_t period = static_cast<uint64_t>(
      std::max<int64_t>(1, IntState(camera, kLogPeriodKey, kDefaultPeriodMs)));
  if (!AnyStreaming(f)) {
    // Moves the mark over idle time, so that a later start doesn't produce records for it.
    f.loggedUntilMs = nowMs;
    return;
  }
  uint64_t made = 0;
  while (f.loggedUntilMs + period <= nowMs) {
    // Steps by whole periods and keeps the remainder: at 250 ms with a period of 100, records are
    // made for 100 and 200, and the next is due at 300.
    f.loggedUntilMs += period;
    // Bounds the work after a long pause. With 600 records due and an empty queue, 512 are made,
    // of which 128 fit and 384 are skipped in Queue; the other 88 are counted here, 472 in all.
    if (made++ < kMostRecordsPerRead) {
      Queue(camera, f, Event(camera, f, f.loggedUntilMs), f.loggedUntilMs);
    } else {
      ++f.skipped;
    }
  }
}

}  // namespace

void NoteStreaming(const Camera& camera, int interfaceNumber, bool running, uint64_t nowMs) {
  if (interfaceNumber != 0 && interfaceNumber != 2) return;
  std::lock_guard<std::mutex> lock(g_lock);
  Firmware& f = Of(camera, nowMs);
  // Both calls must come before the count changes, since they judge the whole elapsed interval by
  // the current counts.
  AdvanceThermal(f, nowMs);
  Produce(camera, f, nowMs);
  int& count = f.streaming[interfaceNumber];
  // A stop without a matching start leaves the count at 0.
  count = std::max(0, count + (running ? 1 : -1));
  if (running && interfaceNumber == 2) {
    // Starting depth programs the sensors.
    for (uint16_t reg : {0x3012, 0x3014}) {
      Queue(camera, f,
            MakeRecord(kFileI2cDispatch, kEventI2cWrite, 201, f.sequence, 0x6C, reg, 0,
                       Stamp(camera, f, nowMs)),
            nowMs);
      f.sequence = static_cast<uint8_t>((f.sequence + 1) % 15);
    }
  }
}

int32_t MemsHundredths(const Camera& camera, uint64_t nowMs) {
  // A set key bypasses the model and the lock; a value that isn't a number answers 4250, the
  // resting temperature.
  if (!camera.Get("fw.mems_temp").empty())
    return static_cast<int32_t>(IntState(camera, "fw.mems_temp", 4250));
  std::lock_guard<std::mutex> lock(g_lock);
  Firmware& f = Of(camera, nowMs);
  AdvanceThermal(f, nowMs);
  return static_cast<int32_t>(std::lround((kRestMemsC + f.memsRise) * 100));
}

int32_t IrDegrees(const Camera& camera, uint64_t nowMs) {
  if (!camera.Get("fw.ir_temp").empty())
    return static_cast<int32_t>(IntState(camera, "fw.ir_temp", 35));
  std::lock_guard<std::mutex> lock(g_lock);
  Firmware& f = Of(camera, nowMs);
  AdvanceThermal(f, nowMs);
  return static_cast<int32_t>(std::lround(kRestIrC + f.irRise));
}

std::vector<uint8_t> TakeRamLog(const Camera& camera, size_t maxBytes, uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(g_lock);
  Firmware& f = Of(camera, nowMs);
  Produce(camera, f, nowMs);
  std::vector<uint8_t> out;
  // Only whole records leave the queue: a limit of 50 bytes yields two records (40 bytes), and one
  // below 20 yields none and removes nothing.
  while (!f.pending.empty() && out.size() + kRecordBytes <= maxBytes) {
    out.insert(out.end(), f.pending.front().bytes, f.pending.front().bytes + kRecordBytes);
    f.pending.pop_front();
  }
  return out;
}

// The same count gives the same bytes each time, so a caller may rebuild the log for every block
// it reads and the blocks still fit together.
std::vector<uint8_t> MadeUpFlashLog(const Camera& camera) {
  const int64_t count = std::clamp<int64_t>(IntState(camera, kFlashLogEventsKey, 0), 0, 100000);
  std::vector<uint8_t> log;
  log.reserve(static_cast<size_t>(count) * kRecordBytes);
  // Sixteen steps of 0x1000 reach the wrap, so record n = 16 has stamp 0.
  uint32_t stamp = 0xFFFF0000u;  // the post-mortem log crosses a wrap of the counter too
  for (int64_t n = 0; n < count; ++n) {
    const uint8_t sequence = static_cast<uint8_t>(n % 15);
    const Record r = n % 4 == 3 ? MakeRecord(kFileI2cDispatch, kEventI2cWrite, 214, sequence, 0x50,
                                             static_cast<uint16_t>(n), 0, stamp)
                                : MakeRecord(kFileLogger, kEventTimeMeasurement, 188, sequence,
                                             static_cast<uint16_t>(n), 1, 1000u + n, stamp);
    log.insert(log.end(), r.bytes, r.bytes + kRecordBytes);
    stamp += 0x1000;
  }
  return log;
}

}  // namespace camsim::activity
