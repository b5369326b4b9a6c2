// The device object over the scripted capture device: argument checks, the capture device gone,
// failures and conversions of values, projection arrays, streaming updates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "service/com/jv3d_device.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/fake_capture_device.h"

namespace {

using tstest::DeviceOp;
using tstest::Raise;

// Tests the device object that clients call, over a scripted capture device. The fixture holds the
// only lasting strong reference to that device, so resetting fake_ makes it disappear while the
// device object lives on. Calls go through device_; the fake records what reached it and can be
// told to fail, and the logger shows at which level a refusal was reported. TearDown releases the
// device object first and then expects both callbacks back at one reference, so a test must
// release the streams and subscriptions it obtained. Tables of lambdas run the same checks over
// many methods.
class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<tstest::FakeCaptureDevice>();
    // The object starts with one reference, which TearDown gives back.
    device_ = new CJv3dDevice(fake_);
  }
  void TearDown() override {
    // The release comes before the counts are read, so a reference still held through the device
    // object does not count as a leak.
    if (device_) device_->Release();
    EXPECT_EQ(bufferCb_.refs, 1u);
    EXPECT_EQ(statusCb_.refs, 1u);
  }
  // Returns copies of the records at exactly this level, not those above it.
  std::vector<tstest::LogRecord> At(int level) {
    std::vector<tstest::LogRecord> out;
    for (const auto& r : logger_.Records()) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }

  tstest::CapturingLogger logger_;
  std::shared_ptr<tstest::FakeCaptureDevice> fake_;
  CJv3dDevice* device_ = nullptr;
  // The callbacks are members, not heap objects: their Release only counts down, so an imbalance
  // shows in refs and does not delete anything.
  comtest::BufferCb bufferCb_;
  comtest::StatusCb statusCb_;
};

// --- argument checks made before the guard ----------------------------------------------------

struct ArgCheck {
  const char* name;
  // The exact log text, which differs between methods and is compared in full.
  const char* message;
  // Receives the fixture's callbacks, so a row can pass a valid one and leave another argument as
  // the only null.
  std::function<HRESULT(IJv3dDevice*, IJv3dBufferCb*, IJv3dClientsStreamingStatusCb*)> call;
};

class DeviceArgChecks : public DeviceTest, public testing::WithParamInterface<ArgCheck> {};

TEST_P(DeviceArgChecks, NullIsEPointerAtDebugLevelWithNothingElseDone) {
  EXPECT_EQ(GetParam().call(device_, &bufferCb_, &statusCb_), E_POINTER);
  // One debug record and no error record shows that the call was refused before it reached the
  // guard, which logs at error level.
  const auto debug = At(qvrlog::kDebug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].message, GetParam().message);
  EXPECT_EQ(debug[0].file, "Jv3dDevice");
  EXPECT_TRUE(At(qvrlog::kError).empty());
  EXPECT_EQ(fake_->TotalCalls(), 0);
  EXPECT_EQ(bufferCb_.refs, 1u);
  EXPECT_EQ(statusCb_.refs, 1u);
}

// Valid targets for the arguments a row does not null. They are shared between rows, which works
// because a refused call writes nothing to them.
FLOAT g_f = 0;
INT g_i = 0;

INSTANTIATE_TEST_SUITE_P(
    Checks, DeviceArgChecks,
    testing::Values(
        ArgCheck{"GetDataEnum", "Invalid arg - null pointer",
                 [](IJv3dDevice* d, auto, auto) { return d->GetDataEnum(1, 1, nullptr); }},
        ArgCheck{"AddClientCallback", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) {
                   comtest::Variant set;
                   // The profile set is well formed, so the null callback is the only thing wrong
                   // with the call.
                   comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
                   IJv3dActiveStream* out = nullptr;
                   return d->AddClient(1, 0, 0, set.v, nullptr, 1, &out);
                 }},
        ArgCheck{"AddClientOutput", "Invalid arg",
                 [](IJv3dDevice* d, IJv3dBufferCb* cb, auto) {
                   comtest::Variant set;
                   comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
                   return d->AddClient(1, 0, 0, set.v, cb, 1, nullptr);
                 }},
        ArgCheck{"QueryPropertyInfoMin", "Invalid arg - some or all null",
                 [](IJv3dDevice* d, auto, auto) {
                   // This row and the four after it null one output each, so dropping the check
                   // for a single pointer fails exactly one row.
                   return d->QueryPropertyInfo(1, nullptr, &g_f, &g_f, &g_f, &g_i);
                 }},
        ArgCheck{"QueryPropertyInfoMax", "Invalid arg - some or all null",
                 [](IJv3dDevice* d, auto, auto) {
                   return d->QueryPropertyInfo(1, &g_f, nullptr, &g_f, &g_f, &g_i);
                 }},
        ArgCheck{"QueryPropertyInfoStep", "Invalid arg - some or all null",
                 [](IJv3dDevice* d, auto, auto) {
                   return d->QueryPropertyInfo(1, &g_f, &g_f, nullptr, &g_f, &g_i);
                 }},
        ArgCheck{"QueryPropertyInfoDef", "Invalid arg - some or all null",
                 [](IJv3dDevice* d, auto, auto) {
                   return d->QueryPropertyInfo(1, &g_f, &g_f, &g_f, nullptr, &g_i);
                 }},
        ArgCheck{"QueryPropertyInfoAuto", "Invalid arg - some or all null",
                 [](IJv3dDevice* d, auto, auto) {
                   return d->QueryPropertyInfo(1, &g_f, &g_f, &g_f, &g_f, nullptr);
                 }},
        ArgCheck{"QueryProperty", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->QueryProperty(1, nullptr); }},
        ArgCheck{"QueryPropertyAutoFlag", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->QueryPropertyAuto(1, nullptr, &g_f); }},
        ArgCheck{"QueryPropertyAutoValue", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->QueryPropertyAuto(1, &g_i, nullptr); }},
        ArgCheck{
            "ProjectionSize", "Invalid arg",
            [](IJv3dDevice* d, auto, auto) { return d->GetSerializedProjectionSize(nullptr); }},
        ArgCheck{"ProjectionDataSize", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) {
                   comtest::Variant data;
                   return d->GetSerializedProjectionData(nullptr, &data.v);
                 }},
        ArgCheck{"ProjectionDataArray", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) {
                   return d->GetSerializedProjectionData(&g_i, nullptr);
                 }},
        ArgCheck{"GetName", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->GetName(nullptr); }},
        ArgCheck{"GetDeviceInfo", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->GetDeviceInfo(nullptr); }},
        ArgCheck{"SubscribeHandler", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) {
                   IJv3dClientStreamingUpdatesSubscription* out = nullptr;
                   return d->SubscribeClientStreamingUpdate(nullptr, &out);
                 }},
        ArgCheck{"SubscribeOutput", "Invalid arg",
                 [](IJv3dDevice* d, auto, IJv3dClientsStreamingStatusCb* cb) {
                   return d->SubscribeClientStreamingUpdate(cb, nullptr);
                 }},
        ArgCheck{"StreamingInfo", "Invalid arg",
                 [](IJv3dDevice* d, auto, auto) { return d->QueryDeviceStreamingInfo(nullptr); }}),
    [](const testing::TestParamInfo<ArgCheck>& info) { return std::string(info.param.name); });

// Pointers only the body tests: E_POINTER through the guard, logged at error level, the
// device not asked (a malformed profile VARIANT not even read).
struct BodyCheck {
  const char* name;
  // Takes no callbacks, since none of these methods needs one.
  std::function<HRESULT(IJv3dDevice*)> call;
};

class DeviceBodyChecks : public DeviceTest, public testing::WithParamInterface<BodyCheck> {};

TEST_P(DeviceBodyChecks, NullIsEPointerFromTheGuard) {
  EXPECT_EQ(GetParam().call(device_), E_POINTER);
  // The error record comes from the guard, unlike the debug record of the earlier checks.
  EXPECT_EQ(At(qvrlog::kError).size(), 1u);
  EXPECT_EQ(fake_->TotalCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DeviceBodyChecks,
    testing::Values(BodyCheck{"IsValidMalformedSet",
                              [](IJv3dDevice* d) {
                                comtest::Variant bad;
                                // An integer where an array belongs. Reading it would be a failure
                                // of its own, so E_POINTER shows that the null output is tested
                                // first.
                                bad.v.vt = VT_I4;
                                return d->IsStreamProfileSetValid(bad.v, 1, nullptr);
                              }},
                    BodyCheck{"QueryPowerState",
                              [](IJv3dDevice* d) { return d->QueryPowerState(2, nullptr); }},
                    BodyCheck{"PlatformCameraInfo",
                              [](IJv3dDevice* d) { return d->QueryPlatformCameraInfo(nullptr); }}),
    [](const testing::TestParamInfo<BodyCheck>& info) { return std::string(info.param.name); });

// --- every method once the capture device is gone --------------------------------------------

struct Call {
  const char* name;
  // Makes one complete call with valid arguments and returns its HRESULT.
  std::function<HRESULT(IJv3dDevice*, IJv3dBufferCb*, IJv3dClientsStreamingStatusCb*)> call;
};

// One entry per method, each with arguments that succeed on a working device. Every entry frees or
// releases what it receives, because the same entry runs twice in one test and the fixture checks
// the callback counts at the end.
std::vector<Call> EveryMethod() {
  return {
      {"GetDataEnum",
       [](IJv3dDevice* d, auto, auto) {
         IJv3dDataEnum* e = nullptr;
         const HRESULT hr = d->GetDataEnum(0, 1, &e);
         // The pointer stays null when the call fails, so the entry serves both the working and
         // the failing run.
         if (e) e->Release();
         return hr;
       }},
      {"AddClient",
       [](IJv3dDevice* d, IJv3dBufferCb* cb, auto) {
         comtest::Variant set;
         comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
         IJv3dActiveStream* s = nullptr;
         const HRESULT hr = d->AddClient(1, 0, 0, set.v, cb, 1, &s);
         // Releasing the stream also lets go of the client's callback, which TearDown expects back
         // at one reference.
         if (s) s->Release();
         return hr;
       }},
      {"IsStreamProfileSetValid",
       [](IJv3dDevice* d, auto, auto) {
         comtest::Variant set;
         comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
         LONG valid = 7;
         return d->IsStreamProfileSetValid(set.v, 0, &valid);
       }},
      {"SetPowerState", [](IJv3dDevice* d, auto, auto) { return d->SetPowerState(1, 2, 1); }},
      {"QueryPowerState",
       [](IJv3dDevice* d, auto, auto) {
         UINT s = 0;
         return d->QueryPowerState(2, &s);
       }},
      {"QueryPropertyInfo",
       [](IJv3dDevice* d, auto, auto) {
         FLOAT f[4];
         INT a;
         return d->QueryPropertyInfo(1, &f[0], &f[1], &f[2], &f[3], &a);
       }},
      {"QueryProperty",
       [](IJv3dDevice* d, auto, auto) {
         FLOAT v;
         return d->QueryProperty(1, &v);
       }},
      {"SetPropertyAuto", [](IJv3dDevice* d, auto, auto) { return d->SetPropertyAuto(1, 1, 2); }},
      {"QueryPropertyAuto",
       [](IJv3dDevice* d, auto, auto) {
         INT a;
         FLOAT v;
         return d->QueryPropertyAuto(1, &a, &v);
       }},
      {"SetProperty", [](IJv3dDevice* d, auto, auto) { return d->SetProperty(1, 2); }},
      {"ProjectionSize",
       [](IJv3dDevice* d, auto, auto) {
         INT n;
         return d->GetSerializedProjectionSize(&n);
       }},
      {"ProjectionData",
       [](IJv3dDevice* d, auto, auto) {
         comtest::Variant data;
         unsigned char bytes[16] = {};
         data.v.vt = VT_ARRAY | VT_UI1;
         // The array must be at least as long as the fake's default projection, because a shorter
         // one is refused with E_INVALIDARG.
         data.v.parray = comtest::ByteArray(bytes, sizeof bytes);
         INT n = 0;
         return d->GetSerializedProjectionData(&n, &data.v);
       }},
      {"GetName",
       [](IJv3dDevice* d, auto, auto) {
         BSTR name = nullptr;
         const HRESULT hr = d->GetName(&name);
         // SysFreeString accepts null, so a failed GetName needs no branch.
         SysFreeString(name);
         return hr;
       }},
      {"GetDeviceInfo",
       [](IJv3dDevice* d, auto, auto) {
         _DeviceBaseInfo info;
         return d->GetDeviceInfo(&info);
       }},
      {"Subscribe",
       [](IJv3dDevice* d, auto, IJv3dClientsStreamingStatusCb* cb) {
         IJv3dClientStreamingUpdatesSubscription* s = nullptr;
         const HRESULT hr = d->SubscribeClientStreamingUpdate(cb, &s);
         if (s) s->Release();
         return hr;
       }},
      {"StreamingInfo",
       [](IJv3dDevice* d, auto, auto) {
         _JvDeviceStreamingInfo info;
         return d->QueryDeviceStreamingInfo(&info);
       }},
      {"PlatformCameraInfo",
       [](IJv3dDevice* d, auto, auto) {
         _JvPlatformCameraInfo info{};
         return d->QueryPlatformCameraInfo(&info);
       }},
      {"PlatformResolution",
       [](IJv3dDevice* d, auto, auto) {
         return d->SetPlatformCameraResolution(1, {640, 480});
       }},
  };
}

class EveryDeviceMethod : public DeviceTest, public testing::WithParamInterface<Call> {};

TEST_P(EveryDeviceMethod, WorksThenAnswers0x80000037OnceTheCaptureDeviceIsGone) {
  // The first call proves that the arguments are good, so the failure after the reset can only
  // come from the missing device.
  EXPECT_EQ(GetParam().call(device_, &bufferCb_, &statusCb_), S_OK);
  // Drops the last strong reference; the device object holds none of its own.
  fake_.reset();
  EXPECT_EQ(GetParam().call(device_, &bufferCb_, &statusCb_), static_cast<HRESULT>(0x80000037));
}

// A device failure of any kind reaches the client as the guard's row, and a refusal leaves no
// reference taken on the client's callbacks (checked by the fixture).
TEST_P(EveryDeviceMethod, PassesACameraStatusOnAsTheHresult) {
  // Makes every operation fail, so the test need not know which one a method uses. The loop relies
  // on the enumerators being contiguous from 0 and on this one being the last; an operation added
  // after it would not be covered.
  for (int op = 0; op <= static_cast<int>(DeviceOp::GetSerializedProjectionData); ++op) {
    fake_->FailWith(static_cast<DeviceOp>(op), Raise::ItemUnavailable);
  }
  EXPECT_EQ(GetParam().call(device_, &bufferCb_, &statusCb_), static_cast<HRESULT>(-3));
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryDeviceMethod, testing::ValuesIn(EveryMethod()),
                         [](const testing::TestParamInfo<Call>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DeviceTest, NullPointersStillGiveEPointerOnceTheDeviceIsGone) {
  fake_.reset();
  // The null check comes before the device is looked up, so this is E_POINTER and not the
  // expired-pointer HRESULT.
  EXPECT_EQ(device_->QueryProperty(1, nullptr), E_POINTER);
  FLOAT v = 5;
  EXPECT_EQ(device_->QueryProperty(1, &v), static_cast<HRESULT>(0x80000037));
  // The output keeps the caller's value when the call fails.
  EXPECT_EQ(v, 5);
}

// --- values ---------------------------------------------------------------------------------

TEST_F(DeviceTest, PropertyValuesTravelUnchangedAndFailuresLeaveOutputs) {
  QVRCapture::Device::PropertyInfo info{};
  // These values are exact in binary floating point, so plain equality is enough in the checks
  // below.
  info.range = {-8, 8};
  info.step = 0.5f;
  info.defaultValue = 1;
  info.isAutoCapable = 1;
  fake_->SetPropertyInfo(info);
  FLOAT mn = 0, mx = 0, st = 0, df = 0;
  INT au = 0;
  ASSERT_EQ(device_->QueryPropertyInfo(3, &mn, &mx, &st, &df, &au), S_OK);
  EXPECT_EQ(mn, -8);
  EXPECT_EQ(mx, 8);
  EXPECT_EQ(st, 0.5f);
  EXPECT_EQ(df, 1);
  EXPECT_EQ(au, 1);

  ASSERT_EQ(device_->SetPropertyAuto(4, 2, 1.5f), S_OK);
  EXPECT_EQ(fake_->Last().ifAuto, 2);  // not reduced to 0 or 1
  // Starts at a value that is neither 0 nor 1, so the check below shows that it was written.
  INT ifauto = 7;
  FLOAT value = 0;
  ASSERT_EQ(device_->QueryPropertyAuto(4, &ifauto, &value), S_OK);
  // The flag was set as 2 but is read back as 1: the query reports whether auto is on, not the
  // number that was sent.
  EXPECT_EQ(ifauto, 1);
  EXPECT_EQ(value, 1.5f);
  fake_->SetPropertyValue(4, 2.5f, false);
  ASSERT_EQ(device_->QueryPropertyAuto(4, &ifauto, &value), S_OK);
  EXPECT_EQ(ifauto, 0);

  fake_->FailWith(DeviceOp::QueryProperty, Raise::ItemUnavailable);
  // A failed query must not touch the output, so 42 has to survive.
  value = 42;
  EXPECT_EQ(device_->QueryProperty(99, &value), static_cast<HRESULT>(0xFFFFFFFD));
  EXPECT_EQ(value, 42);
}

TEST_F(DeviceTest, PlatformCameraMethodsPassAFailingStatusOn) {
  struct Row {
    qvrStatus status;
    LONG rectified;
    bool flag;
  };
  // Only a rectified value of exactly 1 becomes true; 2 and -1 become false, so this is not the
  // usual test for non-zero. The statuses alternate to show that 0 and -1 are both returned as
  // they are.
  for (const Row& row :
       {Row{-1, 1, true}, Row{0, 2, false}, Row{-1, -1, false}, Row{0, 0, false}}) {
    fake_->SetPlatformStatus(row.status);
    _JvPlatformCameraInfo info{};
    EXPECT_EQ(device_->QueryPlatformCameraInfo(&info), static_cast<HRESULT>(row.status));
    EXPECT_EQ(device_->SetPlatformCameraResolution(row.rectified, {1280, 720}),
              static_cast<HRESULT>(row.status));
    // Checked in the failing rows too: the arguments reach the device whatever status it returns.
    EXPECT_EQ(fake_->Last().rectified, row.flag);
    EXPECT_EQ(fake_->Last().resolution.width, 1280);
  }
}

TEST_F(DeviceTest, PowerAndValidityArgumentsPassUnchanged) {
  // All 64 bits are set, so a client id narrowed to 32 bits on the way would show.
  ASSERT_EQ(device_->SetPowerState(0xFFFFFFFFFFFFFFFFull, 77, 3), S_OK);
  EXPECT_EQ(fake_->Last().powerClient, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(fake_->Last().powerStream, 77);
  EXPECT_EQ(fake_->Last().powerState, 3);
  UINT state = 0;
  ASSERT_EQ(device_->QueryPowerState(77, &state), S_OK);
  EXPECT_EQ(state, 3u);

  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile(), comtest::DepthProfile()});
  // Starts at 7, so the 0 and 1 expected below must have been written by the calls.
  LONG valid = 7;
  fake_->SetValidity(false);
  // An unsupported profile set is an answer, not an error: the call returns S_OK and the verdict
  // is in the output.
  ASSERT_EQ(device_->IsStreamProfileSetValid(set.v, 5, &valid), S_OK);
  EXPECT_EQ(valid, 0);
  // The second argument was 5, so any non-zero value is expected to count as synced, unlike the
  // rectified flag above.
  EXPECT_TRUE(fake_->Last().validitySet.synced);
  // The colour profile has stream type 1 and the depth profile 2; combined as bits they give 3.
  EXPECT_EQ(fake_->Last().validitySet.streams, 3);
  fake_->SetValidity(true);
  ASSERT_EQ(device_->IsStreamProfileSetValid(set.v, 0, &valid), S_OK);
  EXPECT_EQ(valid, 1);
  EXPECT_FALSE(fake_->Last().validitySet.synced);
}

TEST_F(DeviceTest, NameAndTheWholeDeviceRecordAreCopied) {
  _DeviceBaseInfo info;
  // Fills the whole record, padding included, so the memcmp below finds any byte that was not
  // copied.
  std::memset(&info, 0xA5, sizeof info);
  fake_->SetDeviceInfo(info);
  _DeviceBaseInfo out{};
  ASSERT_EQ(device_->GetDeviceInfo(&out), S_OK);
  EXPECT_EQ(std::memcmp(&out, &info, sizeof info), 0);
  BSTR name = nullptr;
  ASSERT_EQ(device_->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Kolva(R) Tessaview(TM) 3D Camera");
  // The caller owns the returned string and has to free it.
  SysFreeString(name);
}

TEST(StreamingInfoConversion, CopiesAtMostFourEntriesAndZeroesTheRest) {
  struct Row {
    int32_t reported;
    int32_t copied;
  };
  // The reported count is clamped to the range 0 to 4: 5 and 1000 give 4, and -1 gives 0, so a bad
  // count cannot lead to reads outside the source array.
  for (const Row& row :
       {Row{0, 0}, Row{3, 3}, Row{4, 4}, Row{5, 4}, Row{8, 4}, Row{-1, 0}, Row{1000, 4}}) {
    nox::ClientsNotification::DeviceStreamingInfo in{};
    in.deviceModel = 0x20000E;
    in.numOfStreams = row.reported;
    // All eight source entries are filled, so a zero in the output was put there by the
    // conversion. Entry 2, for example, is {4, 3, 12}.
    for (int i = 0; i < 8; ++i) in.streams[i] = {1 << i, i + 1, i + 10};
    const _JvDeviceStreamingInfo out = ToJvDeviceStreamingInfo(in);
    EXPECT_EQ(out.qvrDeviceModel, 0x20000E);
    EXPECT_EQ(out.numOfStreams, row.copied) << row.reported;
    for (int i = 0; i < 4; ++i) {
      const bool used = i < row.copied;
      EXPECT_EQ(out.streams[i].qvrStreamType, used ? 1 << i : 0);
      EXPECT_EQ(out.streams[i].numOfClients, used ? i + 1 : 0);
      EXPECT_EQ(out.streams[i].numSDKClient, used ? i + 10 : 0);
    }
  }
}

// --- projection data ------------------------------------------------------------------------

struct ArrayCase {
  const char* name;
  // Set separately from the element type, so that a row can label an array as something it is not.
  VARTYPE vt;       // of the VARIANT
  VARTYPE element;  // of the array; VT_EMPTY for no array
  UINT dims;
  ULONG length;  // elements of the (first) dimension
  // S_OK also selects the content check: the bytes must be copied on success and untouched
  // otherwise.
  HRESULT expected;
};

class ProjectionArrays : public DeviceTest, public testing::WithParamInterface<ArrayCase> {};

TEST_P(ProjectionArrays, CopiesOnlyIntoAOneDimensionalByteArrayLongEnough) {
  const ArrayCase& c = GetParam();
  std::vector<unsigned char> projection(476);
  // The pattern repeats every 256 bytes and starts at 0, so a copied first byte differs from the
  // 0xEE filler.
  for (size_t i = 0; i < projection.size(); ++i) projection[i] = static_cast<unsigned char>(i);
  fake_->SetProjection(projection);
  comtest::Variant data;
  data.v.vt = c.vt;
  SAFEARRAY* array = nullptr;
  // Rows without an array leave parray null, so the method also meets a VARIANT that claims an
  // array and has none.
  if (c.element != VT_EMPTY) {
    SAFEARRAYBOUND bounds[2] = {{c.length, 0}, {2, 0}};
    array = SafeArrayCreate(c.element, c.dims, bounds);
    ASSERT_NE(array, nullptr);
    void* p = nullptr;
    SafeArrayAccessData(array, &p);
    // The size is in bytes, so the element size counts: 476 elements of VT_I4 take 1904.
    std::memset(p, 0xEE, c.length * SafeArrayGetElemsize(array) * (c.dims == 2 ? 2 : 1));
    SafeArrayUnaccessData(array);
  }
  // The VARIANT owns the array from here on, and its destructor frees it.
  data.v.parray = array;
  INT size = 0;
  EXPECT_EQ(device_->GetSerializedProjectionData(&size, &data.v), c.expected);
  if (!array) return;
  EXPECT_EQ(array->cLocks, 0u);  // unlocked on every path
  unsigned char* bytes = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&bytes));
  if (c.expected == S_OK) {
    EXPECT_EQ(size, 476);
    EXPECT_EQ(std::memcmp(bytes, projection.data(), projection.size()), 0);
    // Bytes past the projection keep the filler: in the 600-byte row the last 124 must still be
    // 0xEE.
    for (ULONG i = 476; i < c.length; ++i) EXPECT_EQ(bytes[i], 0xEE);
  } else {
    // A refused array also leaves the size output as it was.
    EXPECT_EQ(size, 0);
    // The empty array has no first byte to look at.
    if (c.length > 0) {
      EXPECT_EQ(bytes[0], 0xEE);
    }
  }
  // A locked SAFEARRAY cannot be destroyed, so the test's own lock has to go before the VARIANT is
  // cleared.
  SafeArrayUnaccessData(array);
}

// The boundary is the projection's 476 bytes: 476 fits and 475 is one short. The two rows with
// VT_I4 elements have room enough and are refused for their type, even when the VARIANT says
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ProjectionArrays,
    testing::Values(ArrayCase{"Exact", VT_ARRAY | VT_UI1, VT_UI1, 1, 476, S_OK},
                    ArrayCase{"Longer", VT_ARRAY | VT_UI1, VT_UI1, 1, 600, S_OK},
                    ArrayCase{"Shorter", VT_ARRAY | VT_UI1, VT_UI1, 1, 475, E_INVALIDARG},
                    ArrayCase{"Empty", VT_ARRAY | VT_UI1, VT_UI1, 1, 0, E_INVALIDARG},
                    ArrayCase{"Words", VT_ARRAY | VT_I4, VT_I4, 1, 476, E_INVALIDARG},
                    ArrayCase{"WordsCalledBytes", VT_ARRAY | VT_UI1, VT_I4, 1, 476, E_INVALIDARG},
                    ArrayCase{"NoArray", VT_ARRAY | VT_UI1, VT_EMPTY, 1, 0, E_INVALIDARG},
                    ArrayCase{"NotAnArray", VT_I4, VT_EMPTY, 1, 0, E_INVALIDARG}),
    [](const testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, ProjectionSizeIsTheLengthOfTheData) {
  fake_->SetProjection(std::vector<unsigned char>(476, 1));
  INT size = 0;
  ASSERT_EQ(device_->GetSerializedProjectionSize(&size), S_OK);
  EXPECT_EQ(size, 476);
  // The size is found by fetching the data and measuring it, so the device's separate size
  // operation is not called.
  EXPECT_EQ(fake_->Calls(DeviceOp::GetSerializedProjectionData), 1);
  EXPECT_EQ(fake_->Calls(DeviceOp::GetSerializedProjectionSize), 0);
}

// --- clients and streaming updates -----------------------------------------------------------

TEST_F(DeviceTest, ARefusedAddClientLeavesCountsAndTheOutPointer) {
  fake_->FailWith(DeviceOp::AddClient, Raise::CameraStatus, -203);
  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
  // A dummy address that is compared but never dereferenced. It shows that a refused AddClient
  // leaves the output alone and does not even null it.
  auto* sentinel = reinterpret_cast<IJv3dActiveStream*>(0x1234);
  IJv3dActiveStream* out = sentinel;
  EXPECT_EQ(device_->AddClient(1, 0, 0, set.v, &bufferCb_, 1, &out), static_cast<HRESULT>(-203));
  EXPECT_EQ(out, sentinel);
  // A reference taken on the callback before the refusal must have been given back.
  EXPECT_EQ(bufferCb_.refs, 1u);
}

// The camera refusing the stream (the binding throws with its status, 1210) reaches the client
// as a failure HRESULT: the client takes only negative ones as failures.
TEST_F(DeviceTest, ACameraRefusingTheStreamFailsAddClient) {
  fake_->FailWith(DeviceOp::AddClient, Raise::CameraStatus, 1210);
  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
  IJv3dActiveStream* out = nullptr;
  const HRESULT hr = device_->AddClient(1, 0, 0, set.v, &bufferCb_, 1, &out);
  EXPECT_TRUE(FAILED(hr)) << hr;
  // A positive 1210 would read as success if it were passed on as it is, so the guard's -201 is
  // expected instead.
  EXPECT_EQ(hr, static_cast<HRESULT>(-201));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bufferCb_.refs, 1u);
}

TEST_F(DeviceTest, TheFirstUpdateComesBeforeSubscribeReturnsAndNoneAfterRelease) {
  IJv3dClientStreamingUpdatesSubscription* subscription = nullptr;
  ASSERT_EQ(device_->SubscribeClientStreamingUpdate(&statusCb_, &subscription), S_OK);
  // There is no wait before this check: the first update must be delivered inside the subscribe
  // call.
  ASSERT_EQ(statusCb_.Updates().size(), 1u);
  EXPECT_GT(statusCb_.refs, 1u);

  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile(), comtest::DepthProfile()});
  IJv3dActiveStream* stream = nullptr;
  ASSERT_EQ(device_->AddClient(9, 0, 0, set.v, &bufferCb_, 1, &stream), S_OK);
  auto updates = statusCb_.Updates();
  // Adding the client sends the second update, again before the call returns.
  ASSERT_EQ(updates.size(), 2u);
  // Three stream entries are reported although two profiles were requested; the third has no
  // clients, as checked below.
  EXPECT_EQ(updates[1].numOfStreams, 3);
  EXPECT_EQ(updates[1].streams[0].numOfClients, 1);
  EXPECT_EQ(updates[1].streams[1].numSDKClient, 1);
  EXPECT_EQ(updates[1].streams[2].numOfClients, 0);

  _JvDeviceStreamingInfo now{};
  ASSERT_EQ(device_->QueryDeviceStreamingInfo(&now), S_OK);
  // A query gives byte for byte what the last update carried. The struct is zeroed first, so
  // leftover stack bytes cannot spoil the comparison.
  EXPECT_EQ(std::memcmp(&now, &updates[1], sizeof now), 0);

  // This is the last reference, so the release ends the subscription and must let go of the
  // callback at once.
  EXPECT_EQ(subscription->Release(), 0u);
  EXPECT_EQ(statusCb_.refs, 1u);
  EXPECT_EQ(stream->Shutdown(), S_OK);
  // Still two: the shutdown comes after the subscription ended and must not reach the callback.
  EXPECT_EQ(statusCb_.Updates().size(), 2u);
  // Released before TearDown, which expects the buffer callback back at one reference.
  stream->Release();
}

TEST_F(DeviceTest, AFailingStatusCallbackIsIgnoredAndKeepsItsSubscription) {
  // Set before subscribing, so the very first update already gets a failure as its answer.
  statusCb_.answer = static_cast<HRESULT>(0x800706BA);
  IJv3dClientStreamingUpdatesSubscription* subscription = nullptr;
  ASSERT_EQ(device_->SubscribeClientStreamingUpdate(&statusCb_, &subscription), S_OK);
  nox::ClientsNotification::DeviceStreamingInfo info{};
  info.numOfStreams = 1;
  info.streams[0] = {1, 5, 5};
  fake_->PushStreamingInfo(info);
  // One update from subscribing and one from the push: the failed first answer did not end the
  // subscription.
  EXPECT_EQ(statusCb_.Updates().size(), 2u);
  subscription->Release();
}

}  // namespace
