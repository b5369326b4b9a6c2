// The wire form of values and the frame decoder: round trips, and refusal of what does not fit
// on the sender and of malformed or truncated input on the receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "platform/com/frame.h"
#include "platform/com/rpcproxy.h"
#include "tests/support/test_support.h"

namespace {

namespace rpc = platform::com::rpc;

VARIANT ByteArray(std::vector<BYTE> bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

TEST(Wire, ScalarsStringsAndVariantsRoundTrip) {
  rpc::Writer w;
  w.PutScalar<uint64_t>(0x0102030405060708ull);
  w.PutScalar<float>(-1.5f);
  w.PutEnum(0x7FFF);
  BSTR text = SysAllocString(u"h\u00e9llo");
  w.PutBstr(text);
  w.PutBstr(nullptr);
  BSTR empty = SysAllocString(u"");
  w.PutBstr(empty);
  // An array of VARIANTs, each a byte array, beside strings and numbers.
  VARIANT set;
  VariantInit(&set);
  set.vt = VT_ARRAY | VT_VARIANT;
  set.parray = SafeArrayCreateVector(VT_VARIANT, 3, 3);
  VARIANT* items = static_cast<VARIANT*>(set.parray->pvData);
  items[0] = ByteArray({1, 2, 3});
  items[1].vt = VT_BSTR;
  items[1].bstrVal = SysAllocString(u"x");
  items[2].vt = VT_R8;
  items[2].dblVal = 2.5;
  w.PutVariant(set);
  ASSERT_EQ(w.status(), S_OK);

  rpc::Reader r(w.bytes().data(), w.bytes().size());
  EXPECT_EQ(r.GetScalar<uint64_t>(), 0x0102030405060708ull);
  EXPECT_EQ(r.GetScalar<float>(), -1.5f);
  EXPECT_EQ(r.GetEnum(), 0x7FFF);
  BSTR back = r.GetBstr();
  EXPECT_EQ(std::u16string(back), u"h\u00e9llo");
  EXPECT_EQ(r.GetBstr(), nullptr);
  BSTR emptyBack = r.GetBstr();
  ASSERT_NE(emptyBack, nullptr);  // empty is not null
  EXPECT_EQ(SysStringLen(emptyBack), 0u);
  VARIANT out;
  r.GetVariant(out);
  EXPECT_EQ(r.Finish(), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(out.parray->rgsabound[0].lLbound, 3);
  VARIANT* got = static_cast<VARIANT*>(out.parray->pvData);
  ASSERT_EQ(got[0].vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(static_cast<BYTE*>(got[0].parray->pvData)[2], 3);
  EXPECT_EQ(std::u16string(got[1].bstrVal), u"x");
  EXPECT_EQ(got[2].dblVal, 2.5);
  VariantClear(&out);
  VariantClear(&set);
  SysFreeString(text);
  SysFreeString(back);
  SysFreeString(empty);
  SysFreeString(emptyBack);
}

TEST(Wire, WhatDoesNotFitFailsOnTheSender) {
  rpc::Writer enumTooBig;
  enumTooBig.PutEnum(0x8000);
  EXPECT_EQ(enumTooBig.status(), rpc::kEnumOutOfRange);
  rpc::Writer negative;
  negative.PutEnum(-1);
  EXPECT_EQ(negative.status(), rpc::kEnumOutOfRange);

  struct Case {
    const char* name;
    VARTYPE vt;
  };
  const Case refused[] = {
      {"by reference", VT_BYREF | VT_I4}, {"object", VT_UNKNOWN}, {"unknown type", 0x0FFE}};
  for (const auto& c : refused) {
    rpc::Writer w;
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    w.PutVariant(v);
    EXPECT_EQ(w.status(), DISP_E_BADVARTYPE) << c.name;
  }
  // Nesting deeper than the wire allows.
  VARIANT inner = ByteArray({1});
  for (int depth = 0; depth < rpc::kMaxVariantDepth + 2; ++depth) {
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_ARRAY | VT_VARIANT;
    outer.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    static_cast<VARIANT*>(outer.parray->pvData)[0] = inner;
    inner = outer;
  }
  rpc::Writer deep;
  deep.PutVariant(inner);
  EXPECT_EQ(deep.status(), DISP_E_BADVARTYPE);
  VariantClear(&inner);
  // An interface pointer needs a connection.
  rpc::Writer noConnection;
  noConnection.PutInterface(reinterpret_cast<IUnknown*>(&noConnection), IID_IUnknown);
  EXPECT_EQ(noConnection.status(), E_NOTIMPL);
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Each case: the bytes of one VARIANT that the reader must refuse without reading past them.
const MalformedCase kMalformedVariants[] = {
    {"empty", {}},
    {"half a type", {0x03}},
    {"scalar cut short", {0x03, 0x00, 0x01, 0x02}},
    {"unknown type", {0xFE, 0x0F}},
    {"object", {0x0D, 0x00}},
    {"string longer than the message", {0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x41, 0x00}},
    {"array presence flag not 0 or 1", {0x11, 0x20, 0x02}},
    {"array count beyond the message",
     {0x11, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
    {"array of variants claiming too many",
     {0x0C, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00}},
    {"array of by-reference elements", {0x03, 0x60, 0x01, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
};

class MalformedVariant : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedVariant, IsRefused) {
  const auto& bytes = GetParam().bytes;
  // A copy of exactly that size: a read past it would show under the sanitizers.
  std::vector<uint8_t> exact(bytes);
  rpc::Reader r(exact.data(), exact.size());
  VARIANT v;
  r.GetVariant(v);
  EXPECT_EQ(r.status(), rpc::kBadStubData);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Wire, MalformedVariant, testing::ValuesIn(kMalformedVariants),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (auto& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The wire bytes of an array of `count` empty VARIANTs (2 bytes each on the wire, 24 in memory).
std::vector<uint8_t> EmptyVariants(uint32_t count) {
  std::vector<uint8_t> bytes = {0x0C, 0x20, 0x01, 0, 0, 0, 0};
  bytes.resize(bytes.size() + 4 + 2 * static_cast<size_t>(count));
  std::memcpy(bytes.data() + 7, &count, sizeof count);
  return bytes;
}

// A message may carry kMaxArrayValues VARIANTs and strings in its arrays, in all: one array of
// that many decodes, one more is refused when its count is read, and so are two arrays that go
// beyond it together. The sender refuses what the receiver would.
TEST(Wire, ArraysOfOneMessageHoldAtMostTheValuesAMessageMayCarry) {
  struct Case {
    const char* what;
    std::vector<uint32_t> arrays;  // counts of consecutive arrays in one message
    bool decodes;
  };
  const Case cases[] = {
      {"as many as a message may carry", {rpc::kMaxArrayValues}, true},
      {"one more", {rpc::kMaxArrayValues + 1}, false},
      {"two arrays beyond them together",
       {rpc::kMaxArrayValues / 2, rpc::kMaxArrayValues / 2 + 1},
       false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> message;
    for (uint32_t count : c.arrays) {
      const std::vector<uint8_t> array = EmptyVariants(count);
      message.insert(message.end(), array.begin(), array.end());
    }
    rpc::Reader r(message.data(), message.size());
    HRESULT hr = S_OK;
    for (size_t i = 0; i < c.arrays.size(); ++i) {
      VARIANT v;
      r.GetVariant(v);
      VariantClear(&v);
    }
    hr = r.Finish();
    EXPECT_EQ(hr, c.decodes ? S_OK : rpc::kBadStubData) << c.what;

    rpc::Writer w;
    for (uint32_t count : c.arrays) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_ARRAY | VT_VARIANT;
      v.parray = SafeArrayCreateVector(VT_VARIANT, 0, count);
      w.PutVariant(v);
      VariantClear(&v);
    }
    EXPECT_EQ(w.status(), c.decodes ? S_OK : rpc::kBadStubData) << c.what;
  }
}

TEST(Wire, ReaderNeverReadsPastItsEndAndFinishWantsEveryByte) {
  const uint8_t three[3] = {1, 2, 3};
  rpc::Reader r(three, sizeof three);
  EXPECT_EQ(r.GetScalar<uint16_t>(), 0x0201);
  EXPECT_EQ(r.GetScalar<uint32_t>(), 0u);  // one byte left: refused, zero given
  EXPECT_EQ(r.status(), rpc::kBadStubData);
  EXPECT_EQ(r.GetScalar<uint8_t>(), 0u);  // stays failed

  rpc::Reader trailing(three, sizeof three);
  trailing.GetScalar<uint16_t>();
  EXPECT_EQ(trailing.Finish(), rpc::kBadStubData);

  const uint8_t badEnum[2] = {0x00, 0x80};
  rpc::Reader e(badEnum, sizeof badEnum);
  EXPECT_EQ(e.GetEnum(), 0);
  EXPECT_EQ(e.status(), rpc::kBadStubData);

  const uint8_t reference[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  rpc::Reader noConnection(reference, sizeof reference);
  void* object = reinterpret_cast<void*>(1);
  noConnection.GetInterface(IID_IUnknown, &object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(noConnection.status(), rpc::kBadStubData);
}

TEST(Frame, EncodesAndDecodesEveryKind) {
  rpc::Frame request;
  request.kind = rpc::FrameKind::kRequest;
  request.callId = 77;
  request.objectId = 9;
  request.iid = IID_IUnknown;
  request.method = 20;
  std::vector<uint8_t> bytes;
  rpc::EncodeFrame(request, {0xAA, 0xBB}, bytes);
  uint8_t prefix[rpc::kLengthBytes];
  std::memcpy(prefix, bytes.data(), sizeof prefix);
  uint32_t length = 0;
  ASSERT_EQ(rpc::DecodeFrameLength(prefix, length), S_OK);
  ASSERT_EQ(length, bytes.size() - rpc::kLengthBytes);
  rpc::Frame back;
  ASSERT_EQ(rpc::DecodeFrame(bytes.data() + rpc::kLengthBytes, length, back), S_OK);
  EXPECT_EQ(back.kind, rpc::FrameKind::kRequest);
  EXPECT_EQ(back.callId, 77u);
  EXPECT_EQ(back.objectId, 9u);
  EXPECT_EQ(back.iid, IID_IUnknown);
  EXPECT_EQ(back.method, 20);
  ASSERT_EQ(back.bodySize, 2u);
  EXPECT_EQ(back.body[1], 0xBB);

  // Every shorter piece of the frame is refused.
  for (uint32_t cut = 0; cut < length - 2; ++cut) {
    std::vector<uint8_t> piece(bytes.begin() + rpc::kLengthBytes,
                               bytes.begin() + rpc::kLengthBytes + cut);
    EXPECT_EQ(rpc::DecodeFrame(piece.data(), piece.size(), back), rpc::kBadStubData) << cut;
  }
}

TEST(Frame, RefusesBadLengthsKindsAndReservedFields) {
  uint32_t length = 0;
  const uint8_t tooShort[4] = {11, 0, 0, 0};
  EXPECT_EQ(rpc::DecodeFrameLength(tooShort, length), rpc::kBadStubData);
  const uint8_t tooLong[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(rpc::DecodeFrameLength(tooLong, length), rpc::kBadStubData);

  uint8_t header[rpc::kCommonHeaderBytes] = {};
  rpc::Frame frame;
  header[0] = 0;  // no such kind
  EXPECT_EQ(rpc::DecodeFrame(header, sizeof header, frame), rpc::kBadStubData);
  header[0] = 99;
  EXPECT_EQ(rpc::DecodeFrame(header, sizeof header, frame), rpc::kBadStubData);
  header[0] = static_cast<uint8_t>(rpc::FrameKind::kReply);
  header[1] = 1;  // flags
  EXPECT_EQ(rpc::DecodeFrame(header, sizeof header, frame), rpc::kBadStubData);
  header[1] = 0;
  header[3] = 1;  // reserved
  EXPECT_EQ(rpc::DecodeFrame(header, sizeof header, frame), rpc::kBadStubData);
  header[3] = 0;
  EXPECT_EQ(rpc::DecodeFrame(header, sizeof header, frame), S_OK);
  EXPECT_EQ(frame.bodySize, 0u);
}

// "No reply" is taken on a release alone, "nested" on every call but a hello; both survive the
// round trip, the nested call's id with them.
TEST(Frame, FlagsOnlyOnTheKindsThatTakeThem) {
  struct Case {
    rpc::FrameKind kind;
    uint8_t flags;
    bool accepted;
  };
  const Case cases[] = {
      {rpc::FrameKind::kRelease, rpc::kFlagNoReply, true},
      {rpc::FrameKind::kRelease, 0, true},
      {rpc::FrameKind::kRelease, rpc::kFlagNested, true},
      {rpc::FrameKind::kRelease, 0x04, false},
      {rpc::FrameKind::kRelease, rpc::kFlagNoReply | 0x80, false},
      {rpc::FrameKind::kRequest, rpc::kFlagNoReply, false},
      {rpc::FrameKind::kRequest, rpc::kFlagNested, true},
      {rpc::FrameKind::kQueryInterface, rpc::kFlagNested, true},
      {rpc::FrameKind::kActivate, rpc::kFlagNested, true},
      {rpc::FrameKind::kReply, rpc::kFlagNoReply, false},
      {rpc::FrameKind::kReply, rpc::kFlagNested, false},
      {rpc::FrameKind::kHello, rpc::kFlagNested, false},
      {rpc::FrameKind::kQueryInterface, rpc::kFlagNoReply, false},
  };
  for (const Case& c : cases) {
    rpc::Frame frame;
    frame.kind = c.kind;
    frame.flags = c.flags;
    frame.nestedIn = 0x1122334455667788;
    frame.objectId = 5;
    frame.count = 3;
    std::vector<uint8_t> bytes;
    rpc::EncodeFrame(frame, {}, bytes);
    rpc::Frame back;
    const HRESULT hr =
        rpc::DecodeFrame(bytes.data() + rpc::kLengthBytes, bytes.size() - rpc::kLengthBytes, back);
    EXPECT_EQ(hr, c.accepted ? S_OK : rpc::kBadStubData)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.flags);
    if (c.accepted) {
      EXPECT_EQ(back.flags, c.flags);
      if (c.kind != rpc::FrameKind::kActivate) {
        EXPECT_EQ(back.objectId, 5u);
      }
      if (c.kind == rpc::FrameKind::kRelease) {
        EXPECT_EQ(back.count, 3u);
      }
      EXPECT_EQ(back.nestedIn, c.flags & rpc::kFlagNested ? frame.nestedIn : 0u);
      EXPECT_EQ(back.bodySize, 0u);
      EXPECT_LE(bytes.size() - rpc::kLengthBytes,
                rpc::MaxFrameLength(static_cast<uint8_t>(c.kind)));
    }
  }
}

}  // namespace

namespace {

// The bytes a peer sent, read as a connection reads its socket: exactly what is asked for, or
// nothing once they run out.
struct SentBytes {
  std::vector<uint8_t> bytes;
  size_t taken = 0;
  bool Read(void* data, size_t size) {
    if (size > bytes.size() - taken) return false;
    std::memcpy(data, bytes.data() + taken, size);
    taken += size;
    return true;
  }
};

// A prefix announcing `length`, a common header of `kind`, then `more` zero bytes.
std::vector<uint8_t> Announced(uint32_t length, rpc::FrameKind kind, size_t more) {
  std::vector<uint8_t> bytes(rpc::kLengthBytes + rpc::kCommonHeaderBytes + more, 0);
  std::memcpy(bytes.data(), &length, sizeof length);
  bytes[rpc::kLengthBytes] = static_cast<uint8_t>(kind);
  return bytes;
}

struct FrameRead {
  const char* what;
  uint32_t length;  // announced
  rpc::FrameKind kind;
  size_t more;         // bytes sent after the common header
  uint32_t maxLength;  // the reader's bound
  HRESULT expected;
  size_t readAtMost;  // bytes the reader may take before it gives up
};
void PrintTo(const FrameRead& c, std::ostream* os) { *os << c.what; }

constexpr uint32_t kHeaderOnly = rpc::kLengthBytes + rpc::kCommonHeaderBytes;

const FrameRead kFrameReads[] = {
    {"hello before the hello", rpc::kHelloFrameBytes, rpc::FrameKind::kHello, 8,
     rpc::kHelloFrameBytes, S_OK, rpc::kLengthBytes + rpc::kHelloFrameBytes},
    {"64 MiB before the hello", 64u << 20, rpc::FrameKind::kHello, 0, rpc::kHelloFrameBytes,
     rpc::kBadStubData, rpc::kLengthBytes},
    {"activation with a body", 1u << 20, rpc::FrameKind::kActivate, 0, rpc::kMaxFrameBytes,
     rpc::kBadStubData, kHeaderOnly},
    {"unknown kind", 4096, static_cast<rpc::FrameKind>(9), 0, rpc::kMaxFrameBytes,
     rpc::kBadStubData, kHeaderOnly},
    {"request beyond a message", rpc::kMaxFrameBytes + 1, rpc::FrameKind::kRequest, 0,
     rpc::kMaxFrameBytes, rpc::kBadStubData, rpc::kLengthBytes},
    {"64 MiB request that stops after 1 KiB", 64u << 20, rpc::FrameKind::kRequest, 1024,
     rpc::kMaxFrameBytes, rpc::kServerUnavailable, kHeaderOnly + 1024},
    {"whole 300 KiB request", 300u << 10, rpc::FrameKind::kRequest,
     (300u << 10) - rpc::kCommonHeaderBytes, rpc::kMaxFrameBytes, S_OK,
     rpc::kLengthBytes + (300u << 10)},
};

class FrameReads : public testing::TestWithParam<FrameRead> {};

// An announced length is checked before the bytes are waited for, and the buffer holds no more
// than what came (twice it at most, and one growth step).
TEST_P(FrameReads, BoundTheAnnouncedLengthAndTheBuffer) {
  const FrameRead& c = GetParam();
  SentBytes sent{Announced(c.length, c.kind, c.more)};
  std::vector<uint8_t> frame;
  EXPECT_EQ(rpc::ReadFrame([&](void* d, size_t n) { return sent.Read(d, n); }, c.maxLength, frame),
            c.expected);
  EXPECT_LE(sent.taken, c.readAtMost);
  EXPECT_LE(frame.capacity(), 2 * sent.taken + rpc::kFrameGrowthBytes);
  if (c.expected == S_OK) {
    EXPECT_EQ(frame.size(), c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(Frame, FrameReads, testing::ValuesIn(kFrameReads),
                         [](const testing::TestParamInfo<FrameRead>& info) {
                           return tstest::ReadableName(info.param.what);
                         });

}  // namespace
