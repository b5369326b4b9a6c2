// The driver protocol's messages byte for byte, the frame-rate rule and the property id table.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "service/com/jv_bridge_protocol.h"

namespace {

using namespace nox::bridge;

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

// A field a message must carry: little-endian bytes at an offset.
struct Field {
  size_t offset;
  std::vector<uint8_t> bytes;
};

// Splits the value by shifts, so the expected bytes do not depend on the host's byte order. 614400
// is 0x00096000 and gives 00 60 09 00.
Field U32(size_t offset, uint32_t v) {
  return {offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}
Field U64(size_t offset, uint64_t v) {
  Field f{offset, {}};
  for (int i = 0; i < 8; ++i) f.bytes.push_back(uint8_t(v >> (8 * i)));
  return f;
}

// A driver request whose every byte is distinct, so that a byte moved or dropped shows.
_JV_MSG PatternedRequest(uint32_t type, uint32_t access, uint32_t msgId) {
  _JV_MSG m;
  auto* b = reinterpret_cast<uint8_t*>(&m);
  for (size_t i = 0; i < sizeof(m); ++i) b[i] = uint8_t(0x5A ^ i);
  m.type = type;
  m.accessType = access;
  m.msgId = msgId;
  return m;
}

struct FormRow {
  const char* name;
  _JV_MSG message;
  // Every byte not named here is that of `base`.
  _JV_MSG base;
  std::vector<Field> fields;
};

// Clears with memset and not by initialising members, so that any padding is zero as well; the
// messages are compared as raw bytes.
_JV_MSG Zero() {
  _JV_MSG m;
  std::memset(&m, 0, sizeof(m));
  return m;
}

_Jv3dMfProperty Prop(uint32_t set, uint32_t flag, uint32_t id, int32_t value) {
  return {set, flag, id, value};
}

std::vector<FormRow> FormRows() {
  const _JV_MSG pin = PatternedRequest(JV_MSG_TYPE_PIN_INFO, 0x11223344, 77);
  const _JV_MSG read = PatternedRequest(JV_MSG_TYPE_PROPERTY, JV_MSG_ACCESS_READ, 9);
  const _JV_MSG write = PatternedRequest(JV_MSG_TYPE_PROPERTY, JV_MSG_ACCESS_WRITE, 10);
  const _JV_MSG other = PatternedRequest(JV_MSG_TYPE_PROPERTY, 2, 11);
  uint32_t driverWord;
  // Taken from the request's own pattern. PinInfoReply gets it back as an argument, and since the
  // row names no field at offset 24, the reply must carry it there unchanged.
  std::memcpy(&driverWord, reinterpret_cast<const uint8_t*>(&pin) + 24, 4);
  // Offsets 0, 8, 12, 16 hold type, message id, data size and status; the data starts at 20. A
  // property read answers with flag 1 for auto and 2 for manual, then id and value. A write
  // returns the id without the value 99, and another access neither. The set at offset 20 stays 0
  // even where the property came from set 1.
  return {
      {"Panel", PanelMessage(3), Zero(), {U32(0, 8), U32(12, 4), U32(20, 3)}},
      {"PanelFront", PanelMessage(4), Zero(), {U32(0, 8), U32(12, 4), U32(20, 4)}},
      {"Announcement",
       FrameAnnouncement(0, 614400, -5),
       Zero(),
       {U32(24, 614400), U64(32, static_cast<uint64_t>(-5))}},
      {"PinReply",
       PinInfoReply(pin, driverWord, 77, kJvStatusInsufficientResources),
       pin,
       {U32(0, 5), U32(12, 4), U32(16, 0xC000009A)}},
      {"PropertyReadAuto",
       PropertyReply(read, Prop(0, 1, 13, -3), 0),
       Zero(),
       {U32(0, 5), U32(8, 9), U32(12, 16), U32(24, 1), U32(28, 13), U32(32, uint32_t(-3))}},
      {"PropertyReadManual",
       PropertyReply(read, Prop(1, 0, 4, 250), kJvStatusNotSupported),
       Zero(),
       {U32(0, 5), U32(8, 9), U32(12, 16), U32(16, 0xC00000BB), U32(24, 2), U32(28, 4),
        U32(32, 250)}},
      {"PropertyWrite",
       PropertyReply(write, Prop(0, 1, 2, 99), 0),
       Zero(),
       {U32(0, 5), U32(8, 10), U32(12, 16), U32(28, 2)}},
      {"PropertyOtherAccess",
       PropertyReply(other, Prop(0, 1, 2, 99), 0),
       Zero(),
       {U32(0, 5), U32(8, 11), U32(12, 16)}},
  };
}

class MessageForms : public testing::TestWithParam<FormRow> {};

TEST_P(MessageForms, CarryExactlyTheirFields) {
  const FormRow& row = GetParam();
  // Starts from the whole base message and overlays the named fields, so a byte written anywhere
  // else fails the comparison just as a missing field does.
  std::vector<uint8_t> expected = Bytes(&row.base, sizeof(row.base));
  for (const Field& f : row.fields)
    std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + f.offset);
  EXPECT_EQ(Bytes(&row.message, sizeof(row.message)), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, MessageForms, testing::ValuesIn(FormRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageHeaders, MethodsAndEventHaveTheDriversSetIdAndType) {
  const uint8_t methodSet[16] = {0xC0, 0x1A, 0x2C, 0x14, 0x2A, 0x07, 0xD0, 0x11,
                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x02};
  for (ULONG id = 0; id <= 4; ++id) {
    const KSMETHOD m = MethodHeader(static_cast<KSMETHOD_JV>(id));
    std::vector<uint8_t> expected(methodSet, methodSet + 16);
    for (Field f : {U32(16, id), U32(20, 4)})
      expected.insert(expected.end(), f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(Bytes(&m, sizeof(m)), expected) << id;
  }
  const KSEVENT e = EnableEventHeader();
  std::vector<uint8_t> expected(methodSet, methodSet + 16);
  // The event set's id differs from the method set's in its last byte alone; the 32-bit id and
  // type that follow are 0 and 1, where the methods carry their own id and 4.
  expected[15] = 0x01;
  for (Field f : {U32(16, 0), U32(20, 1)})
    expected.insert(expected.end(), f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(Bytes(&e, sizeof(e)), expected);

  // An arbitrary value that is never opened or signalled: the test only checks that it is carried
  // through.
  HANDLE handle = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
  const KSEVENTDATA d = EnableEventData(handle);
  EXPECT_EQ(d.NotificationType, KSEVENTF_EVENT_HANDLE);
  EXPECT_EQ(d.EventHandle.Event, handle);
  EXPECT_EQ(d.EventHandle.Reserved[0], 0u);
  EXPECT_EQ(d.EventHandle.Reserved[1], 0u);
}

TEST(MessageParsing, PinRequestFieldsComeFromTheirOffsets) {
  _JV_MSG m = Zero();
  auto* b = reinterpret_cast<uint8_t*>(&m);
  // The pin fields start at odd offsets, from 33 to 49, so they are written as bytes and not
  // through pointers that would need alignment.
  for (Field f : {U32(33, 4), U32(37, 1), U32(41, 640), U32(45, 480), U64(49, 333333)})
    std::copy(f.bytes.begin(), f.bytes.end(), b + f.offset);
  const _JV_MSG_PIN_INFO_NOTIFY pin = PinInfoOf(m);
  // The braces copy the field into a temporary. The assertion macros bind their arguments by
  // reference, which a field of a packed structure at an odd address does not allow.
  EXPECT_EQ(uint32_t{pin.fromState}, 4u);
  EXPECT_EQ(uint32_t{pin.toState}, 1u);
  EXPECT_EQ(uint32_t{pin.width}, 640u);
  EXPECT_EQ(uint32_t{pin.height}, 480u);
  EXPECT_EQ(int64_t{pin.avgTimePerFrame}, 333333);

  // Overwrites bytes 32 to 35, which overlap the pin fields starting at 33. That is harmless here
  // because `pin` is a copy and has already been checked.
  for (Field f : {U32(20, 1), U32(24, 1), U32(28, 4), U32(32, uint32_t(-7))})
    std::copy(f.bytes.begin(), f.bytes.end(), b + f.offset);
  const _Jv3dMfProperty p = PropertyOf(&m);
  EXPECT_EQ(uint32_t{p.propSet}, 1u);
  EXPECT_EQ(uint32_t{p.flag}, 1u);
  EXPECT_EQ(uint32_t{p.propId}, 4u);
  EXPECT_EQ(int32_t{p.value}, -7);
  EXPECT_THROW(PropertyOf(nullptr), std::exception);
}

struct RateRow {
  int64_t interval;
  uint32_t rate;
};

class FrameRates : public testing::TestWithParam<RateRow> {};

TEST_P(FrameRates, HoldToThirtyOrSixty) {
  EXPECT_EQ(FrameRateOf(GetParam().interval), GetParam().rate) << GetParam().interval;
}

// Intervals count units of 100 ns, so 10000000 / interval is the rate asked for. 400000 asks for
// 25 and gets 30; 250000 asks for 40 and gets 60. Zero and small negative intervals get 60.
INSTANTIATE_TEST_SUITE_P(
    Intervals, FrameRates,
    testing::Values(RateRow{333333, 30}, RateRow{333334, 30}, RateRow{166666, 60},
                    RateRow{166667, 60}, RateRow{400000, 30}, RateRow{250000, 60},
                    RateRow{100000, 60}, RateRow{0, 60}, RateRow{-5, 60},
                    // An interval of 1 would divide by zero: asks 30.
                    RateRow{1, 30}, RateRow{2, 60},
                    // Extremes from the driver must not overflow the subtraction.
                    RateRow{std::numeric_limits<int64_t>::min(), 30},
                    RateRow{std::numeric_limits<int64_t>::max(), 30}));

struct IdRow {
  uint32_t set, id, device;
};

TEST(PropertyIds, TranslateByTheDriversSet) {
  // The set matters as much as the id: id 4 becomes 8 in set 0 and 1 in set 1, and stays 4 in set
  // 2. Several ids may share a target, as 5 and 6 do in set 0, and pairs without a translation
  // keep their id.
  const IdRow rows[] = {{0, 0, 2},   {0, 1, 3},   {0, 2, 5},   {0, 3, 4},   {0, 4, 8},
                        {0, 5, 6},   {0, 6, 6},   {0, 7, 7},   {0, 8, 9},   {0, 9, 10},
                        {0, 10, 10}, {0, 12, 12}, {0, 13, 11}, {0, 14, 14}, {1, 4, 1},
                        {1, 0, 0},   {1, 2, 2},   {2, 4, 4},   {7, 0, 0}};
  for (const IdRow& r : rows)
    EXPECT_EQ(DevicePropertyOf(r.set, r.id), r.device) << r.set << "/" << r.id;
}

}  // namespace
