// Firmware errors: the firmware numbering of both generations mapped to error states and
// categories, and the extension unit's event turned into camera events 5 and 6.
#include "hwlib/hal/video/hw_error_handler.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using videotest::Eventually;

namespace {

// One row of the numbering table. When maps is false the state column is a filler that the test
// does not compare.
struct MapCase {
  int generation;
  int number;
  bool maps;
  FWErrorType state;
};

class FWErrorCodeMapperTest : public ::testing::TestWithParam<MapCase> {};

// The mapper is built for one generation and asked twice for the same number, so the first answer
// is worked out and the second has to agree with it. A number without a mapping must give
// zantoFailure, and then the state is left unchecked.
TEST_P(FWErrorCodeMapperTest, MapsTheFirmwareNumbering) {
  FWErrorCodeMapper mapper(GetParam().generation);
  FWErrorType state = FW_ACTIVE;
  TZANTO_STATUS status = mapper.GetFWErrorType(GetParam().number, &state);
  EXPECT_EQ(GetParam().maps ? zantoSuccess : zantoFailure, status);
  if (GetParam().maps) {
    EXPECT_EQ(GetParam().state, state);
    FWErrorType again = FW_ACTIVE;
    EXPECT_EQ(zantoSuccess, mapper.GetFWErrorType(GetParam().number, &again));  // from the cache
    EXPECT_EQ(state, again);
  }
}

// The same number can mean different states: 9 is FW_LD_ERR in generation 0 but FW_PI_ERR in
// generation 1. The rows also probe the edges, where 18 still maps in generation 1 while 19, -1
// and 400 are refused.
INSTANTIATE_TEST_SUITE_P(
    Generations, FWErrorCodeMapperTest,
    ::testing::Values(MapCase{0, 7, true, FW_MORVELA_TEMPERATURE_ERR},
                      MapCase{0, 8, true, FW_MSAFE_S0_ERR}, MapCase{0, 9, true, FW_LD_ERR},
                      MapCase{0, 0, true, FW_ACTIVE}, MapCase{0, 13, false, FW_ACTIVE},
                      MapCase{1, 9, true, FW_PI_ERR}, MapCase{1, 18, true, FW_MIPI_TCAM_ERR},
                      MapCase{1, 19, false, FW_ACTIVE}, MapCase{1, -1, false, FW_ACTIVE},
                      MapCase{1, 400, false, FW_ACTIVE}),
    [](const auto& info) {
      return "Generation" + std::to_string(info.param.generation) + "_Error" +
             tstest::ReadableName(std::to_string(info.param.number));
    });

// A value without a name is printed as its type in parentheses followed by the number, so -3 gives
// (FWErrorType)-3. The two LastErrorToString functions name number 7 differently, and the lookup
// from text to state is case sensitive.
TEST(FWErrorNamesTest, NamesAndTheirFallbacks) {
  EXPECT_EQ("FW_PELLOR_HUNG", ToString(FW_PELLOR_HUNG));
  EXPECT_EQ("(FWErrorType)-3", ToString(static_cast<FWErrorType>(-3)));
  EXPECT_EQ("etMORVELA_TEMPERATURE_ERR", LastErrorToString_1_0(7));
  EXPECT_EQ("etMSAFE_S0_ERR", LastErrorToString_1_5(7));
  EXPECT_EQ("(ETLastError)14", LastErrorToString_1_0(14));
  FWErrorType state;
  EXPECT_TRUE(StringToFWErrorType("FW_COUNT_ERROR", &state));
  EXPECT_EQ(FW_COUNT_ERROR, state);
  EXPECT_FALSE(StringToFWErrorType("fw_count_error", &state));
}

// Events the device manager delivers, collected from its callback.
struct EventLog {
  std::mutex mutex;
  std::vector<TZANTOEventDetails> events;
};
// The log sits at namespace scope because OnEvent is registered as a plain function with a null
// second member, so it has no other way to reach the running test.
EventLog g_events;
// The details are copied by value under the lock, so the log does not depend on how long the
// caller's structure lives.
void OnEvent(TZANTOEventDetails* details) {
  std::lock_guard<std::mutex> lock(g_events.mutex);
  g_events.events.push_back(*details);
}
size_t EventCount() {
  std::lock_guard<std::mutex> lock(g_events.mutex);
  return g_events.events.size();
}

class HWErrorEventTest : public videotest::VideoFixture {
 protected:
  // Events of an earlier test are cleared first, because the tests compare exact counts. The
  // callback is registered before the camera is opened, so an event raised during opening would be
  // counted too.
  void SetUp() override {
    VideoFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_events.mutex);
      g_events.events.clear();
    }
    manager->RegisterEventCallback({&OnEvent, nullptr});
    MakeHal();
    ASSERT_EQ(zantoSuccess, hal->InitCamera());
  }
  // The camera is closed while the callback is still registered, and the callback is removed with
  // the same pair it was registered with. This dereferences hal, so a test that resets it must
  // call MakeHal before it ends.
  void TearDown() override {
    hal->CloseCamera(true);
    manager->UnRegisterEventCallback(&OnEvent, nullptr);
    VideoFixture::TearDown();
  }
};

struct EventCase {
  int function;
  uint32_t number;
  TZANTOEventType type;
  int32_t category;
};

class HWErrorEventCaseTest : public HWErrorEventTest,
                             public ::testing::WithParamInterface<EventCase> {};

// RaiseFirmwareError is expected to give 1 here and 0 in the tests that release the part first, so
// its result shows whether the part was still listening.
TEST_P(HWErrorEventCaseTest, AFirmwareErrorBecomesACameraEvent) {
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, GetParam().function, GetParam().number));
  // The event may arrive from another thread after the raise has returned, so the count is polled
  // instead of read once.
  ASSERT_TRUE(Eventually([&] { return EventCount() == 1; }));
  std::lock_guard<std::mutex> lock(g_events.mutex);
  const TZANTOEventDetails& e = g_events.events[0];
  EXPECT_EQ(GetParam().type, e.EventType);
  EXPECT_EQ(GetParam().category, e.HWErrorCategory);
  EXPECT_EQ(0, e.Reserved1);
  EXPECT_EQ(-1, e.Reserved2);
  EXPECT_TRUE(e.DeviceDetails.ColorConnected);
}

// Function 2 produces a depth event and function 0 a colour event. Number 77 has no mapping and
// still produces an event, with category 99, while 13 maps and gives category 5.
INSTANTIATE_TEST_SUITE_P(Errors, HWErrorEventCaseTest,
                         ::testing::Values(EventCase{2, 9, DepthCameraHWError, 4},
                                           EventCase{0, 5, ColorCameraHWError, 2},
                                           EventCase{2, 13, DepthCameraHWError, 5},
                                           EventCase{0, 77, ColorCameraHWError, 99}),
                         [](const auto& info) {
                           return "Function" +
                                  tstest::ReadableName(std::to_string(info.param.function)) +
                                  "_Error" + std::to_string(info.param.number);
                         });

TEST_F(HWErrorEventTest, AnActiveFirmwareRaisesNoEvent) {
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, 2, 0));
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, 2, 14));  // FW_PELLOR_HUNG: category 0
  // The absence of an event cannot be waited for, so a late one gets 100 ms to show up before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, EventCount());
}

// Only the depth part is closed, after which an error raised on function 2 reaches nobody. The HAL
// is then destroyed under a two-second limit, which would expose a handler thread that does not
// end when told to.
TEST_F(HWErrorEventTest, AReleasedPartNoLongerListensAndTheHandlersEndPromptly) {
  hal->CloseCamera(StreamType_Depth, true);
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, 2, 9));
  auto start = std::chrono::steady_clock::now();
  hal.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  MakeHal();
}

// No CloseCamera call comes first, so the destructor alone has to unregister both the depth and
// the colour listener. MakeHal at the end gives TearDown an object to close.
TEST_F(HWErrorEventTest, DestroyingTheHalWithPartsOpenUnregistersTheirEvents) {
  hal.reset();
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, 2, 9));
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, 0, 9));
  MakeHal();
}

class Generation10ErrorTest : public HWErrorEventTest {
 protected:
  // The product id selects the camera the fixture simulates, and with it the firmware numbering
  // that applies.
  uint16_t ProductId() const override { return 0x0A66; }
};

// Number 13 gives category 5 on the default camera, but generation 0 has no mapping for it, so
// here the same error falls back to 99. The event is still delivered.
TEST_F(Generation10ErrorTest, CountErrorsDoesNotMapAndIsReportedUncategorized) {
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, 2, 13));
  ASSERT_TRUE(Eventually([&] { return EventCount() == 1; }));
  std::lock_guard<std::mutex> lock(g_events.mutex);
  EXPECT_EQ(99, g_events.events[0].HWErrorCategory);
}

}  // namespace
