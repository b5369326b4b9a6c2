// Event log on syslog and a line-per-entry store in the system root. Entries are appended under
// an exclusive file lock, so the processes of one system root never interleave their lines.
#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace {

constexpr uint32_t kMagic = 0x45564C47;  // "EVLG"

// The object behind an event log handle. SourceOf compares magic before it hands the object out.
struct EventSource {
  uint32_t magic = kMagic;
  std::string name;
};

// Tabs, line breaks and backslashes are escaped so that one entry stays one line.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses Escape. A backslash pair becomes one backslash and both characters are consumed, so a
// letter t after the pair stays a t and does not become a tab. A lone backslash at the end of the
// text is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::string StorePath() { return platform::SystemRoot() + "/eventlog/Application.log"; }

// Success, information, audit success and unknown types are logged as LOG_INFO.
int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// syslog keeps one ident per process; the mutex keeps each entry's ident with its message.
std::mutex g_syslogMutex;

// openlog may keep the ident pointer instead of copying it, so closelog runs before source can go
// away. The text is passed through "%s" so that percent signs in it are not taken as format
// directives.
void ToSyslog(const std::string& source, WORD type, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_syslogMutex);
  ::openlog(source.c_str(), LOG_PID, LOG_USER);
  ::syslog(SyslogPriority(type), "%s", text.c_str());
  ::closelog();
}

// True only when the whole line was written. A failure to create the directory is ignored here
// because the open that follows then fails.
bool ToStore(const std::string& line) {
  std::error_code ignored;
  std::filesystem::create_directories(platform::SystemRoot() + "/eventlog", ignored);
  // O_APPEND puts each write at the current end of the file, even after another process has
  // extended it. O_NOFOLLOW makes the open fail if the log itself is a symbolic link.
  const int fd =
      ::open(StorePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Held across all the writes of the line, so a line written in several pieces stays in one run.
  // Closing the descriptor releases the lock.
  bool ok = ::flock(fd, LOCK_EX) == 0;
  size_t done = 0;
  while (ok && done < line.size()) {
    // A short write continues from done: if 60 of 100 bytes go out, the next call writes the
    // remaining 40. EINTR retries with done unchanged, while another error or a zero result ends
    // the loop as a failure.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
  if (serverName && serverName[0] != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!sourceName || sourceName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* source = new EventSource;
  source->name = platform::Utf16ToUtf8(sourceName);
  return source;
}

static EventSource* SourceOf(HANDLE handle) {
  auto* source = static_cast<EventSource*>(handle);
  // The order matters: null and INVALID_HANDLE_VALUE do not point to an object, so they are ruled
  // out before magic is read.
  if (!source || handle == INVALID_HANDLE_VALUE || source->magic != kMagic) return nullptr;
  return source;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  EventSource* source = SourceOf(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  source->magic = 0;
  delete source;
  return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID /*userSid*/,
                  WORD numStrings, DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
  EventSource* source = SourceOf(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Checked before anything is logged, so a rejected call leaves no entry in syslog or the store.
  if ((numStrings > 0 && !strings) || (dataSize > 0 && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ostringstream line;
  // ReadEventLog depends on this order: source, type, category, event id, data size and string
  // count at indexes 0 to 5, with the strings from index 6. Only text fields need escaping.
  line << Escape(source->name) << '\t' << type << '\t' << category << '\t' << eventId << '\t'
       << dataSize << '\t' << numStrings;
  std::string joined;
  for (WORD i = 0; i < numStrings; ++i) {
    const std::string text = strings[i] ? platform::Utf16ToUtf8(strings[i]) : std::string();
    line << '\t' << Escape(text);
    // The separator depends on the index, not on the text, so an empty first string still leaves a
    // leading space in the syslog message.
    if (i) joined += ' ';
    joined += text;
  }
  line << '\n';
  // Syslog comes first, so the message is sent there even when the store cannot be written and the
  // call returns FALSE.
  ToSyslog(source->name, type, joined);
  if (!ToStore(line.str())) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

namespace platform {

// A store that does not exist yet yields an empty list, since the first getline fails.
std::vector<EventLogEntry> ReadEventLog() {
  std::vector<EventLogEntry> entries;
  std::ifstream in(StorePath());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting comes before unescaping, so a raw tab is a separator, while a tab inside a string
    // is still a backslash and a t. Empty fields are kept, which preserves empty strings.
    for (;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // An entry without strings has exactly six fields; a shorter line is skipped.
    if (fields.size() < 6) continue;
    EventLogEntry entry;
    entry.source = Unescape(fields[0]);
    entry.type = static_cast<WORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    entry.category = static_cast<WORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
    entry.eventId = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
    entry.dataSize = static_cast<DWORD>(std::strtoul(fields[4].c_str(), nullptr, 10));
    for (size_t i = 6; i < fields.size(); ++i) entry.strings.push_back(Unescape(fields[i]));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace platform
