// The active stream and the profile enumerator over the scripted capture device: start
// parameters, malformed profile sets, frames and flags relayed, clients dropped, shutdown and
// release; the enumerator's order, skip and snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/com/call_limit.h"
#include "service/com/jv3d_active_stream.h"
#include "service/com/jv3d_device.h"
#include "service/com/offered_buffer.h"
#include "service/libnox/frame_buffer.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/fake_capture_device.h"

namespace {

using tstest::DeviceOp;

// Tests the stream and enumerator objects in one process: calls go into a CJv3dDevice over a fake
// capture device, and what arrives is read back from the fake's client records and call counts.
// Frames and flags go the other way, pushed by the fake and counted by the callback, whose
// scripted answer decides whether the client stays. The fixture checks at the end that the
// callback's reference count is back at one, so each test must release the streams it opened. The
// enumerator tests share that fixture but use only the device.
const std::vector<tstest::FramePlane> kColourAndDepth = {
    {QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 64, 48, 2, 0x11},
    {QVRCapture::STREAM_TYPE_DEPTH, QVRImage::PIXEL_FORMAT_DEPTH, 64, 48, 2, 0x22}};

class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<tstest::FakeCaptureDevice>();
    device_ = new CJv3dDevice(fake_);
  }
  // The device object goes first, then the fake. With both gone, a callback count above 1 means
  // that a stream or the device kept a reference. Resetting is harmless in tests that have already
  // dropped the fake.
  void TearDown() override {
    device_->Release();
    fake_.reset();
    EXPECT_EQ(cb_.refs, 1u);
  }
  HRESULT Add(const VARIANT& set, IJv3dActiveStream** out, LONG adaptive = 0, LONG sync = 0,
              UINT priority = 1) {
    // All eight bytes of the client id differ, so a truncated or swapped id would not compare
    // equal further down.
    return device_->AddClient(0x1122334455667788ull, adaptive, sync, set, &cb_, priority, out);
  }
  HRESULT AddColourAndDepth(IJv3dActiveStream** out) {
    comtest::Variant set;
    comtest::FillProfileSet(&set.v, {comtest::ColourProfile(), comtest::DepthProfile()});
    return Add(set.v, out);
  }

  // Declared first and therefore destroyed last, so it outlives the objects declared below it.
  tstest::CapturingLogger logger_{qvrlog::kDebug};
  std::shared_ptr<tstest::FakeCaptureDevice> fake_;
  CJv3dDevice* device_ = nullptr;
  comtest::BufferCb cb_;
};

struct StartCase {
  LONG isAdaptive;
  LONG sync;
  UINT priority;
  nox::AdaptivenessType adaptiveness;
  bool synced;
};

class StartParameters : public StreamTest, public testing::WithParamInterface<StartCase> {};

// Passes raw client values in and compares what the fake recorded. The first three fields of a
// case are the input, the last two the expected reading.
TEST_P(StartParameters, ReachTheCaptureDeviceAsThePipelineReadsThem) {
  const StartCase& c = GetParam();
  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile(), comtest::DepthProfile()});
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(Add(set.v, &stream, c.isAdaptive, c.sync, c.priority), S_OK);
  const auto clients = fake_->Clients();
  ASSERT_EQ(clients.size(), 1u);
  const nox::StreamStartParameters& p = clients[0].parameters;
  EXPECT_EQ(p.adaptiveness, c.adaptiveness);
  EXPECT_EQ(static_cast<UINT>(p.priority), c.priority);
  EXPECT_EQ(p.clientId, 0x1122334455667788ull);
  EXPECT_EQ(p.profileSet.synced, c.synced);
  EXPECT_EQ(p.profileSet.streams, 3);
  ASSERT_EQ(p.profileSet.profiles.size(), 2u);
  EXPECT_EQ(p.profileSet.profiles[1].format, QVRImage::PIXEL_FORMAT_DEPTH);
  // The capture side holds the handler weakly, so it must still be alive here, while the test
  // holds the stream.
  EXPECT_FALSE(p.handler.expired());
  stream->Release();
}

// Any non-zero value switches adaptiveness or sync on: 2 and -1 count as 1 does, and so does 7 for
// sync. The priority is passed through unchanged, even 0 and 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Flags, StartParameters,
                         testing::Values(StartCase{0, 0, 1, nox::AdaptivenessType::Normal, false},
                                         StartCase{1, 1, 3, nox::AdaptivenessType::Adaptive, true},
                                         StartCase{2, 7, 0, nox::AdaptivenessType::Adaptive, true},
                                         StartCase{-1, -1, 0xFFFFFFFF,
                                                   nox::AdaptivenessType::Adaptive, true}));

// Profile sets a client might send that the reader refuses: no client is added, the callback's
// reference goes back, and the call answers a failure.
struct BadSet {
  const char* name;
  std::function<void(VARIANT*)> fill;
  HRESULT expected;
};

std::vector<BadSet> BadSets() {
  // Wraps whatever the given function writes into a one-element outer array, so that a case
  // describes only the faulty element.
  auto elements = [](VARIANT* v, std::function<void(VARIANT*)> element) {
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG i = 0;
    VARIANT item;
    VariantInit(&item);
    element(&item);
    SafeArrayPutElement(outer, &i, &item);
    // The array has its own copy of the element by now, so the local one is cleared and only the
    // outer array passes to the caller.
    VariantClear(&item);
    v->vt = VT_ARRAY | VT_VARIANT;
    v->parray = outer;
  };
  // Captured by value in the lambdas below, since they run after this function has returned.
  const _JvProfileInfo colour = comtest::ColourProfile();
  return {
      {"Empty", [](VARIANT*) {}, E_INVALIDARG},
      {"Integer",
       [](VARIANT* v) {
         v->vt = VT_I4;
         v->lVal = 3;
       },
       E_INVALIDARG},
      {"NullArray", [](VARIANT* v) { v->vt = VT_ARRAY | VT_VARIANT; }, E_INVALIDARG},
      {"LowerBoundOne",
       [&](VARIANT* v) {
         v->vt = VT_ARRAY | VT_VARIANT;
         v->parray = SafeArrayCreateVector(VT_VARIANT, 1, 1);
       },
       E_INVALIDARG},
      {"ElementInteger",
       [=](VARIANT* v) {
         elements(v, [](VARIANT* e) {
           e->vt = VT_I4;
           e->lVal = 1;
         });
       },
       E_INVALIDARG},
      {"Element23Bytes",
       [=](VARIANT* v) {
         // One byte short of a 24-byte profile record.
         elements(v, [&](VARIANT* e) {
           e->vt = VT_ARRAY | VT_UI1;
           e->parray = comtest::ByteArray(&colour, 23);
         });
       },
       E_INVALIDARG},
      {"Element25Bytes",
       [=](VARIANT* v) {
         elements(v, [&](VARIANT* e) {
           unsigned char bytes[25] = {};
           std::memcpy(bytes, &colour, sizeof colour);
           e->vt = VT_ARRAY | VT_UI1;
           e->parray = comtest::ByteArray(bytes, 25);
         });
       },
       E_INVALIDARG},
      {"ElementLowerBoundOne",
       [=](VARIANT* v) {
         // Type and length are right here; only the lower bound of the inner array is wrong, which
         // shows that it is checked as well as the outer one.
         elements(v, [&](VARIANT* e) {
           e->vt = VT_ARRAY | VT_UI1;
           e->parray = comtest::ByteArray(&colour, 24, 1);
         });
       },
       E_INVALIDARG},
      {"FourCcFormat",
       [](VARIANT* v) {
         // The shape is valid and only the format is not accepted, which is why this case expects
         // E_FAIL, unlike the others.
         _JvProfileInfo p = comtest::ColourProfile();
         p.format = JV_VIDEO_FORMAT_ZANTO_YUY2;
         comtest::FillProfileSet(v, {p});
       },
       E_FAIL},
  };
}

class BadProfileSets : public StreamTest, public testing::WithParamInterface<BadSet> {};

TEST_P(BadProfileSets, AddClientAndValidityRefuseThemWithNothingAdded) {
  comtest::Variant set;
  GetParam().fill(&set.v);
  // A marker that is never dereferenced. Being neither null nor a real object, it shows that a
  // refused call does not write the output at all, not even to clear it.
  auto* sentinel = reinterpret_cast<IJv3dActiveStream*>(0x77);
  IJv3dActiveStream* out = sentinel;
  EXPECT_EQ(Add(set.v, &out), GetParam().expected);
  EXPECT_EQ(out, sentinel);
  // The set is refused while it is being read, before the capture device is asked anything.
  EXPECT_EQ(fake_->Calls(DeviceOp::AddClient), 0);
  EXPECT_EQ(cb_.refs, 1u);
  LONG valid = 9;
  EXPECT_EQ(device_->IsStreamProfileSetValid(set.v, 0, &valid), GetParam().expected);
  EXPECT_EQ(valid, 9);
  EXPECT_EQ(fake_->Calls(DeviceOp::IsStreamProfileSetValid), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, BadProfileSets, testing::ValuesIn(BadSets()),
                         [](const testing::TestParamInfo<BadSet>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamTest, FramesAndFlagsReachTheClientWithThePoolBuffer) {
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
  // With one client that answers S_OK, a push returns 1; the tests below read 0 as no client left.
  EXPECT_EQ(fake_->PushFrame(kColourAndDepth, 1), 1);
  EXPECT_EQ(fake_->PushFlag(JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);
  EXPECT_EQ(cb_.frames, 1);
  EXPECT_EQ(cb_.lastStreams, 3u);
  EXPECT_EQ(cb_.lastFlag, JV_3D_BUFFER_FLAG_CALIB_UPDATE);
  EXPECT_NE(fake_->SectionName().find(u"Global\\"), std::u16string::npos);
  stream->Release();
}

// Any answer but S_OK, S_FALSE included, is the client's death: dropped at its first frame.
TEST_F(StreamTest, AClientAnsweringAnythingButSOkIsDroppedAtItsFirstFrame) {
  for (HRESULT answer : {S_FALSE, static_cast<HRESULT>(0x800706BA), E_FAIL}) {
    // The callback is shared by all three rounds, so its answer and frame count are set anew for
    // each.
    cb_.answer = answer;
    cb_.frames = 0;
    IJv3dActiveStream* stream = nullptr;
    ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
    // The first push offers the frame and drops the client on its answer. The second finds nobody
    // to offer to, so the callback's count stays at 1.
    EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 0);
    EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 0);
    EXPECT_EQ(cb_.frames, 1);
    const auto clients = fake_->Clients();
    // Dropped clients stay in the fake's list, so the current round's client is the last entry.
    EXPECT_TRUE(clients.back().dropped);
    char code[16];
    // The recorded text must name the answer in hex: S_FALSE gives 0x1 and E_FAIL 0x80004005.
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(answer));
    EXPECT_NE(clients.back().diedText.find(code), std::string::npos) << clients.back().diedText;
    EXPECT_EQ(stream->Shutdown(), S_OK);
    stream->Release();
  }
}

// An offer the client does not answer in its time (RPC_E_TIMEOUT) is lost to that client only:
// it stays, and the next frame reaches it.
TEST_F(StreamTest, AnOfferNotAnsweredInTimeIsLostToTheClientWhichStays) {
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
  cb_.answer = RPC_E_TIMEOUT;
  EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 1);
  // A flag that is not answered in time is forgiven in the same way as a frame.
  EXPECT_EQ(fake_->PushFlag(JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);
  cb_.answer = S_OK;
  EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 1);
  // Counts both offers, the one that timed out and the one that was answered.
  EXPECT_EQ(cb_.frames, 2);
  EXPECT_FALSE(fake_->Clients().back().dropped);
  stream->Release();
}

// What a client is handed with each frame is its own: the locks it takes through it go back when
// it lets go of it, and it cannot give back a lock it did not take.
TEST(OfferedBuffer, GivesBackTheLocksOfItsClientAndNoneBeyond) {
  auto facts = std::make_shared<nox::FramePoolFacts>(nox::FramePoolFacts{7, 4096, 1, u"malloc"});
  std::vector<unsigned char> memory(4096);
  auto* buffer = new CJvBufferQvr(0, facts, memory.data());
  // Brings the lock count to 1. This lock belongs to the buffer itself and not to the client's
  // wrapper, and it must survive everything the wrapper does below.
  ASSERT_TRUE(buffer->TryClaim());  // the camera side's lock
  auto* offered = new CJvOfferedBuffer(buffer);
  EXPECT_EQ(offered->UnLock(), nox::kBufferNotLocked);  // not the camera side's
  EXPECT_EQ(buffer->LockCount(), 1);
  EXPECT_EQ(offered->Lock(), S_OK);
  EXPECT_EQ(offered->Lock(), S_OK);
  EXPECT_EQ(offered->UnLock(), S_OK);
  offered->HoldForLateReader();
  // One lock of the camera side, two taken and one given back by the client, and one from the
  // hold: 1 + 2 - 1 + 1 = 3.
  EXPECT_EQ(buffer->LockCount(), 3);
  LONG bufId = -1, ctxId = -1;
  BSTR name = nullptr;
  ULONG size = 0, count = 0;
  EXPECT_EQ(offered->GetContext(&bufId, &ctxId, &name, &size, &count), S_OK);
  EXPECT_EQ(ctxId, 7);
  SysFreeString(name);
  // The last release of the wrapper returns the client's remaining lock and the hold, which takes
  // the count from 3 down to 1.
  EXPECT_EQ(offered->Release(), 0u);  // a client that went: its lock and the hold go back
  EXPECT_EQ(buffer->LockCount(), 1);
  EXPECT_EQ(buffer->UnLock(), S_OK);
  buffer->Release();
}

// Each offer may take two periods of the client's fastest stream.
TEST(OfferLimit, IsTwoPeriodsOfTheFastestStream) {
  auto profile = [](int fps) {
    nox::ProfileInfo p;
    p.fps = fps;
    return p;
  };
  // Two periods at 30 fps are 2,000,000,000 / 30 nanoseconds, cut to 66666666.
  EXPECT_EQ(CJv3dActiveStream::OfferLimit({profile(30)}).count(), 66666666);
  // The highest rate sets the limit, whatever its place in the list: 60 fps halves the time to
  // 33333333.
  EXPECT_EQ(CJv3dActiveStream::OfferLimit({profile(30), profile(60)}).count(), 33333333);
  EXPECT_EQ(CJv3dActiveStream::OfferLimit({}).count(), 66666666);  // none says: 30 fps
}

TEST_F(StreamTest, ShutdownTwiceEndsTheStreamOnceAndTheObjectStaysUsable) {
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
  EXPECT_EQ(stream->Shutdown(), S_OK);
  EXPECT_EQ(stream->Shutdown(), S_OK);
  EXPECT_EQ(fake_->Clients()[0].shutdowns, 1);
  // After a shutdown the fake has no live client, so nothing is offered even though the stream
  // object still exists.
  EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 0);
  EXPECT_EQ(cb_.frames, 0);
  void* again = nullptr;
  // The object still answers after its shutdown. The query adds a reference, which is why the
  // releases below return 1 and then 0.
  EXPECT_EQ(stream->QueryInterface(IID_IJv3dActiveStream, &again), S_OK);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);
  // The final release does not end the stream a second time.
  EXPECT_EQ(fake_->Clients()[0].shutdowns, 1);
}

TEST_F(StreamTest, ReleaseWithoutShutdownEndsTheStreams) {
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
  EXPECT_EQ(fake_->LiveClients(), 1);
  // The last release ends the stream by itself, so a client that never calls Shutdown leaves no
  // live client behind.
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(fake_->LiveClients(), 0);
  EXPECT_EQ(fake_->Clients()[0].shutdowns, 1);
  EXPECT_EQ(fake_->PushFrame(kColourAndDepth), 0);
  EXPECT_EQ(cb_.frames, 0);
}

TEST_F(StreamTest, ShutdownStillEndsTheStreamOnceTheCaptureDeviceIsGone) {
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(AddColourAndDepth(&stream), S_OK);
  fake_.reset();  // the pipeline's record of the client lives on in the stream object
  EXPECT_EQ(stream->Shutdown(), S_OK);
  stream->Release();
}

// --- profile enumerator ---------------------------------------------------------------------

std::vector<nox::ProfileInfo> Profiles(int n) {
  std::vector<nox::ProfileInfo> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 100 + i, 50,
                     i);
  }
  return out;
}

TEST_F(StreamTest, EnumeratorListsInOrderThenSFalseWithZeroesForever) {
  // Zero covers the empty list, where the very first call must already answer S_FALSE.
  for (int n : {0, 1, 3}) {
    fake_->SetProfiles(false, Profiles(n));
    IJv3dDataEnum* e = nullptr;
    ASSERT_EQ(device_->GetDataEnum(0, 1, &e), S_OK);
    _JvProfileInfo record;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(e->GetNext(&record), S_OK);
      EXPECT_EQ(record.width, static_cast<UINT>(100 + i));
      EXPECT_EQ(record.format, JV_VIDEO_FORMAT_YUY2);
      EXPECT_EQ(record.options, i);
    }
    // Asked twice, to show that the end is lasting and the enumerator does not wrap around to the
    // first entry.
    for (int again = 0; again < 2; ++again) {
      // Filled with ones first, so that the zeroes compared below must have been written by
      // GetNext.
      std::memset(&record, 0xFF, sizeof record);
      EXPECT_EQ(e->GetNext(&record), S_FALSE);
      const _JvProfileInfo zero{};
      EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    }
    e->Release();
  }
}

TEST_F(StreamTest, EnumeratorAsksTheAdaptiveListOnlyForOne) {
  // Only exactly 1 asks for the adaptive list; 2 and -1 count as no. This differs from AddClient,
  // where any non-zero value means adaptive.
  for (LONG adaptive : {1, 0, 2, -1}) {
    IJv3dDataEnum* e = nullptr;
    ASSERT_EQ(device_->GetDataEnum(adaptive, 0xFFFFFFFF, &e), S_OK);
    EXPECT_EQ(fake_->Last().adaptive, adaptive == 1);
    EXPECT_EQ(static_cast<UINT>(fake_->Last().priority), 0xFFFFFFFFu);
    e->Release();
  }
}

TEST_F(StreamTest, EnumeratorNullDoesNotMoveAndAnUnknownFormatIsSkipped) {
  auto profiles = Profiles(3);
  profiles[1].format = QVRImage::PIXEL_FORMAT_DEPTH_F32;  // no COM value
  fake_->SetProfiles(false, profiles);
  IJv3dDataEnum* e = nullptr;
  ASSERT_EQ(device_->GetDataEnum(0, 1, &e), S_OK);
  // The null call must not use up an entry: the next call still gets the first profile, of width
  // 100.
  EXPECT_EQ(e->GetNext(nullptr), E_POINTER);
  _JvProfileInfo record;
  ASSERT_EQ(e->GetNext(&record), S_OK);
  EXPECT_EQ(record.width, 100u);
  // A pattern that shows whether the record was written: on E_FAIL the width must still be
  // 0xABABABAB.
  std::memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(e->GetNext(&record), E_FAIL);
  EXPECT_EQ(record.width, 0xABABABABu);
  // The failed call did move on, so the third profile follows. A client that stops at the first
  // failure would miss it.
  ASSERT_EQ(e->GetNext(&record), S_OK);
  EXPECT_EQ(record.width, 102u);
  e->Release();
}

TEST_F(StreamTest, EnumeratorIsASnapshotThatOutlivesDeviceAndCamera) {
  fake_->SetProfiles(false, Profiles(2));
  IJv3dDataEnum* e = nullptr;
  ASSERT_EQ(device_->GetDataEnum(0, 1, &e), S_OK);
  // Changing the list and then dropping the fake must not show in the enumerator: it still gives
  // the two entries it was made with and then the end.
  fake_->SetProfiles(false, Profiles(5));
  fake_.reset();
  _JvProfileInfo record;
  EXPECT_EQ(e->GetNext(&record), S_OK);
  EXPECT_EQ(e->GetNext(&record), S_OK);
  EXPECT_EQ(e->GetNext(&record), S_FALSE);
  e->Release();
}

TEST_F(StreamTest, EnumeratorConstructionFailureIsTheGuardsRow) {
  // Makes the fake throw while the profile list is fetched. The exception must come out as E_FAIL,
  // with the output pointer left at its marker value.
  fake_->FailWith(DeviceOp::Profiles, tstest::Raise::Runtime);
  IJv3dDataEnum* e = reinterpret_cast<IJv3dDataEnum*>(0x5);
  EXPECT_EQ(device_->GetDataEnum(0, 1, &e), E_FAIL);
  EXPECT_EQ(e, reinterpret_cast<IJv3dDataEnum*>(0x5));
}

}  // namespace
