// The information report over known records: the entries as written, texts read within their
// fields, and a buffer of every capacity cut without a character outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/qvr_status.h"
#include "platform/win32/strings.h"
#include "sdkmodule/qvrcamera_nox_m410/info_report.h"

namespace {

using qvrcamera::ReportWriter;

// Two records filled by byte offset, so the report is checked against raw layout rather than
// member names. The gvd record starts zeroed, which is why entries with no value set here, such as
// the core version, are expected to read as zeros.
struct Records {
  Zanto::TZANTODeviceDetails details;
  Zanto::TGVDInfo gvd{};
  Records() {
    auto* d = reinterpret_cast<uint8_t*>(&details);
    // Offsets count bytes, while the copied length counts two bytes per character plus the
    // terminator, so each short text ends well inside its 512-byte field.
    auto wide = [&](size_t offset, const char16_t* text) {
      std::memcpy(d + offset, text, 2 * (std::char_traits<char16_t>::length(text) + 1));
    };
    // The record holds these texts after the colour and depth ones, yet the report names them
    // first, so entry order does not follow offset order.
    wide(2052, u"Command");
    wide(2564, u"\\\\?\\usb#cmd");
    wide(4, u"Colour");
    wide(516, u"\\\\?\\usb#colour");
    wide(1028, u"Depth");
    wide(1540, u"\\\\?\\usb#depth");
    std::strcpy(reinterpret_cast<char*>(d + 3076), "0A66");
    std::strcpy(reinterpret_cast<char*>(d + 3332), "Port_#0001.Hub_#0002");
    // Three flags with a single zero among them; that zero has to surface as the depth entry's
    // "false".
    d[3588] = 1;
    d[3589] = 0;
    d[3590] = 1;
    auto* g = reinterpret_cast<uint8_t*>(&gvd);
    // Lowest part first: 32, 1, 60, 2 is expected in the report as 2.60.1.32. The pairs at 57/58,
    // 84/86 and 156/158 are reversed the same way, so 3 then 7 reads 7.3.
    const uint8_t fw[] = {32, 1, 60, 2};
    std::memcpy(g, fw, 4);
    g[56] = 0xAB;
    g[57] = 3;
    g[58] = 7;
    g[84] = 1;
    g[86] = 2;
    const uint8_t serial[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    std::memcpy(g + 96, serial, 6);
    // All bits set shows the value is printed unsigned, as 4294967295 and not -1.
    std::memset(g + 148, 0xFF, 4);
    g[156] = 5;
    g[158] = 3;
    g[198] = 1;
  }
};

// Returns all capacity characters, including the zeros after the text, so callers look for the
// first NUL themselves. The writer is told of one element fewer than the buffer has. Finish runs
// only when both groups of entries succeeded.
std::u16string Report(const Records& records, int capacity, int* status) {
  std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 1, u'\0');
  ReportWriter writer(buffer.data(), capacity);
  *status = qvrcamera::WriteDeviceEntries(writer, records.details);
  if (*status == 0) *status = qvrcamera::WriteVersionEntries(writer, records.gvd);
  if (*status == 0) writer.Finish();
  return std::u16string(buffer.data(), buffer.size() - 1);
}

// Splits at U+0001 and drops whatever follows the last separator, so a report may be passed with
// its NUL tail. Adjacent separators would yield an empty entry, keeping later indexes right.
std::vector<std::string> Entries(const std::u16string& report) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t at; (at = report.find(u'\x0001', start)) != std::u16string::npos; start = at + 1) {
    entries.push_back(platform::Utf16ToUtf8(report.substr(start, at - start)));
  }
  return entries;
}

TEST(InfoReport, WritesEveryEntryBetweenSeparators) {
  Records records;
  int status = -1;
  const std::u16string report = Report(records, 8192, &status);
  ASSERT_EQ(status, 0);
  const size_t end = report.find(u'\0');
  ASSERT_NE(end, std::u16string::npos);
  // Guards the read of the character before the terminator.
  ASSERT_GT(end, 0u);
  EXPECT_EQ(report[end - 1], u'\x0001');
  const std::vector<std::string> entries = Entries(report.substr(0, end));
  ASSERT_EQ(entries.size(), 45u);
  struct Expected {
    size_t index;
    const char* text;
  };
  const Expected expected[] = {
      {0, "Device name: Command"},
      {1, "Device id: \\\\?\\usb#cmd"},
      {2, "Device connected: true"},
      {4, "DeviceColor id: \\\\?\\usb#colour"},
      {5, "DeviceColor connected: true"},
      {8, "DeviceDepth connected: false"},
      {9, "DeviceLocation: Port_#0001.Hub_#0002"},
      {10, "DeviceID: 0A66"},
      {11, "FW version: 2.60.1.32"},
      {12, "Core version: 0.0.0.0"},
      {20, "Plelor version: 0xab"},
      {21, "Calibration version: 7.3"},
      {26, "TesterMode: False"},
      {27, "StarpState: 2.1"},
      {30, "Serial number: 001a2b3c4dfe"},
      {31, "PmbSerial version: 0000000000000000"},
      {32, "Serial2Cam: 00000000000000000000000000000000"},
      {37, "Asic version: 4294967295"},
      {39, "OemId: 3.5"},
      {44, "Locked: True"},
  };
  for (const Expected& e : expected) EXPECT_EQ(entries[e.index], e.text) << e.index;
}

TEST(InfoReport, TextsWithoutTerminatorEndAtTheirField) {
  Records records;
  auto* d = reinterpret_cast<uint8_t*>(&records.details);
  // 256 characters fill the name's 512 bytes exactly, leaving no terminator; reading on would
  // append the id stored at 2564.
  const std::u16string name(256, u'N');
  std::memcpy(d + 2052, name.data(), 512);
  std::memset(d + 3076, 'I', 256);  // device id runs into the location field
  int status = -1;
  const std::vector<std::string> entries = Entries(Report(records, 16384, &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(entries.size(), 45u);
  EXPECT_EQ(entries[0], "Device name: " + std::string(256, 'N'));
  EXPECT_EQ(entries[1], "Device id: \\\\?\\usb#cmd");
  EXPECT_EQ(entries[10], "DeviceID: " + std::string(256, 'I'));
}

// Every capacity short of the whole report: -3, a terminator inside the buffer after as much of
// the report as fits, and nothing written past the buffer.
TEST(InfoReport, EveryShortCapacityIsCutInsideTheBuffer) {
  Records records;
  int status = -1;
  const std::u16string full = Report(records, 8192, &status);
  ASSERT_EQ(status, 0);
  // Text length plus one for the terminator, hence the smallest capacity that must succeed.
  const int needed = static_cast<int>(full.find(u'\0')) + 1;
  for (int capacity = 0; capacity <= needed; ++capacity) {
    // Eight guard elements follow the stated capacity. Filling with '#' instead of zeros means a
    // NUL found later was put there by the writer.
    std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 8, u'#');
    ReportWriter writer(buffer.data(), capacity);
    int s = qvrcamera::WriteDeviceEntries(writer, records.details);
    if (s == 0) s = qvrcamera::WriteVersionEntries(writer, records.gvd);
    if (s == 0) writer.Finish();
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], u'#') << "capacity " << capacity << " wrote at " << i;
    }
    if (capacity == needed) {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(std::u16string(buffer.data()), full.substr(0, needed - 1));
      continue;
    }
    // This includes needed - 1, where every character would fit but not the terminator: the entry
    // calls themselves must report it, since Finish returns nothing to s.
    ASSERT_EQ(s, QVR_STATUS_ITEM_UNAVAILABLE) << capacity;
    // No element exists to hold a terminator, so only the status and the guards can be checked.
    if (capacity == 0) continue;
    const auto* nul = std::char_traits<char16_t>::find(buffer.data(), capacity, u'\0');
    ASSERT_NE(nul, nullptr) << capacity;
    const size_t kept = static_cast<size_t>(nul - buffer.data());
    EXPECT_EQ(std::u16string(buffer.data(), kept), full.substr(0, kept)) << capacity;
    // At most one element before the terminator's last possible place may stay unused: at capacity
    // 100, kept is 98 or 99.
    EXPECT_GE(kept + 2, static_cast<size_t>(capacity)) << capacity;
  }
}

// Arbitrary record bytes (texts without terminators included) at arbitrary capacities: the
// report stays inside the buffer and, given room, ends with a separator and its terminator.
TEST(InfoReport, ArbitraryRecordsAndCapacitiesStayInsideTheBuffer) {
  // The fixed seed gives the same records and capacities on each run, so a failing round can be
  // repeated.
  std::mt19937 random(48);
  for (int round = 0; round < 300; ++round) {
    Records records;
    auto* d = reinterpret_cast<uint8_t*>(&records.details);
    auto* g = reinterpret_cast<uint8_t*>(&records.gvd);
    // The first four bytes keep their constructed value; the texts begin at offset 4.
    for (size_t i = 4; i < sizeof records.details; ++i) d[i] = static_cast<uint8_t>(random());
    for (size_t i = 0; i < sizeof records.gvd; ++i) g[i] = static_cast<uint8_t>(random());
    // Every third round gets a large buffer; the others draw 0 to 5999, so both full and cut
    // reports are accepted below.
    const int capacity = round % 3 == 0 ? 16384 : static_cast<int>(random() % 6000);
    std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 4, u'#');
    ReportWriter writer(buffer.data(), capacity);
    int s = qvrcamera::WriteDeviceEntries(writer, records.details);
    if (s == 0) s = qvrcamera::WriteVersionEntries(writer, records.gvd);
    if (s == 0) writer.Finish();
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], u'#') << "round " << round << " wrote at " << i;
    }
    if (capacity == 0) continue;
    const auto* nul = std::char_traits<char16_t>::find(buffer.data(), capacity, u'\0');
    // Texts end at their first NUL, so the buffer's terminator is the first NUL in it.
    ASSERT_NE(nul, nullptr) << "round " << round;
    if (s == 0) {
      ASSERT_GT(nul, buffer.data()) << "round " << round;
      // Only the final separator is checked, because random text may itself contain U+0001 and
      // make a count of entries meaningless.
      EXPECT_EQ(nul[-1], u'\x0001') << "round " << round;
    } else {
      EXPECT_EQ(s, QVR_STATUS_ITEM_UNAVAILABLE) << "round " << round;
    }
  }
}

}  // namespace
