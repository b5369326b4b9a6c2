// Ticks, performance counter and system time from the platform clock.
#include "platform/win32/timeapi.h"

#include <ctime>

#include "platform/win32/clock.h"
#include "platform/win32/errors.h"

namespace {

// Answers the Windows time calls from the platform clock and keeps no state of its own. The
// monotonic reading feeds the performance counter, while wall time in nanoseconds since 1970 feeds
// the calendar and FILETIME calls. Calendar fields pass through std::tm and FromTm; FILETIME
// values are 100-ns ticks since 1601, reached by adding kFileTimeEpochOffset to a count from 1970.
constexpr int64_t kPerformanceFrequency = 10'000'000;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

// tm counts years from 1900 and months from 0, hence the two corrections. Only the millisecond
// comes from ns: 1'234'567'890 gives 234.
void FromTm(const std::tm& tm, int64_t ns, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>((ns / 1'000'000) % 1000);
}

int64_t WallNs() { return platform::GetClock().WallTime().count(); }

}  // namespace

// Keeps the low 32 bits, so unsigned subtraction of two results stays right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return platform::NowMs(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // The divisor is 100, the nanoseconds per count: 1'234 ns reads as 12.
  count->QuadPart =
      platform::GetClock().Monotonic().count() / (1'000'000'000 / kPerformanceFrequency);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (!time) return;
  const int64_t ns = WallNs();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  FromTm(tm, ns, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  const int64_t ns = WallNs();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  FromTm(tm, ns, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (!time) return;
  const uint64_t ticks = static_cast<uint64_t>(WallNs() / 100 + kFileTimeEpochOffset);
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // Ranges are checked first because timegm would quietly carry an excess into the next field.
  // wDayOfWeek is neither checked nor used. From 1601 on, the tick count cannot be negative.
  if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 ||
      st->wYear < 1601 || st->wYear > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm tm{};
  tm.tm_year = st->wYear - 1900;
  tm.tm_mon = st->wMonth - 1;
  tm.tm_mday = st->wDay;
  tm.tm_hour = st->wHour;
  tm.tm_min = st->wMinute;
  tm.tm_sec = st->wSecond;
  const std::time_t seconds = timegm(&tm);
  // timegm normalises 31 April to 1 May; Windows refuses such dates.
  if (tm.tm_mday != st->wDay) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One and a half seconds into 1970 gives 10'000'000 + 5'000'000 ticks plus the epoch offset.
  const uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(seconds) * 10'000'000 +
                                               st->wMilliseconds * 10'000LL + kFileTimeEpochOffset);
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // Larger values would turn negative in the signed arithmetic below.
  if (ticks > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t unix100ns = static_cast<int64_t>(ticks) - kFileTimeEpochOffset;
  int64_t seconds = unix100ns / 10'000'000;
  int64_t rem = unix100ns % 10'000'000;
  // Division truncates toward zero, so times before 1970 need rounding down. One tick before the
  // epoch gives seconds 0 and rem -1, corrected to -1 and 9'999'999, which is 23:59:59.999 on 31
  // December 1969.
  if (rem < 0) {
    rem += 10'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  FromTm(tm, rem * 100, st);
  return TRUE;
}
