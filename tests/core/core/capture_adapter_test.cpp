/*
 * Checks CaptureV2Converter, which wraps a module's capture object and devices and behaves
 * differently for version codes 12 and 13. A test builds the converter over a ModuleCapture,
 * creates a device through it and acts on that device. Calls that get through reach a
 * ModuleDevice, which appends them as text to a log held by ModuleCapture. The tests compare this
 * log, the return values and the logger's lines with what they expect. The converter and its
 * device release what they wrap, so the module must outlive them.
 */
#include "core/core/capture_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/qvr_status.h"
#include "tests/core/core/core_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using qvrcore::CaptureV2Converter;
using Device = QVRCapture::Device;
using Property = Device::Property;

// A module's device of the older interface generation: properties with defaults, and a log of
// the calls that reach it.
class ModuleDevice final : public Device {
 public:
  // One property as the fake module holds it. infoFails makes QueryPropertyInfo fail although the
  // property exists and its value can still be read.
  struct Prop {
    float value = 0;
    float defaultValue = 0;
    int autoCapable = 0;
    int automatic = 0;
    bool infoFails = false;
  };
  ModuleDevice(int model, int streams, std::vector<std::string>* calls, int* released)
      : model_(model), streams_(streams), calls_(calls), released_(released) {}

  // 0x1234 is an id that only the module's device answers, so a test can tell a query passed
  // through from one the adapter answers itself.
  QVRBase* QueryInstance(int cuid) override {
    return cuid == 0 || cuid == Device::CUID || cuid == 0x1234 ? this : nullptr;
  }
  // A single release ends the device, with no reference count. The counter belongs to
  // ModuleCapture, so it can still be read after the delete.
  void Release() override {
    ++*released_;
    delete this;
  }
  qvrStatus QueryDeviceInfo(QVRCapture::DeviceInfo* info) override {
    Call("QueryDeviceInfo");
    info->model = model_;
    info->streams = streams_;
    return 0;
  }
  QVRProjection* CreateProjection() override { return nullptr; }
  int QueryStreamProfileSetNum(QVRCapture::StreamType) override {
    Call("QueryStreamProfileSetNum");
    return 3;
  }
  qvrStatus QueryStreamProfileSet(QVRCapture::StreamType, int, StreamProfileSet*) override {
    return 0;
  }
  int IsStreamProfileSetValid(StreamProfileSet*) override { return 1; }
  qvrStatus SetStreamProfileSet(StreamProfileSet*) override { return 0; }
  qvrStatus ReadStreamsAsync(QVRCapture::StreamType, QVRCapture::Sample*, QVRSyncPoint**) override {
    Call("ReadStreamsAsync");
    // An unusual status, so that a test sees it come back unchanged through the adapter.
    return -302;
  }
  qvrStatus QueryProperty(Property p, float* value) override {
    Call("QueryProperty " + std::to_string(p));
    // An unknown property fails and leaves *value untouched. The check uses count because props[p]
    // would insert the property and so make it known.
    if (!props.count(p)) return -2;
    *value = props[p].value;
    return 0;
  }
  qvrStatus SetPropertyAuto(Property p, int ifauto) override {
    // Logged before the refusal check, so a refused call still shows in the log. An accepted one
    // creates the property if it was absent.
    Call("SetPropertyAuto " + std::to_string(p) + " " + std::to_string(ifauto));
    if (refuse.count(p)) return -2;
    props[p].automatic = ifauto;
    return 0;
  }
  qvrStatus SetProperty(Property p, float value) override {
    // Values are logged as whole numbers, so 4.0 becomes "SetProperty 2 4" for property 2 and
    // fractions are lost. NaN is written out by name because converting it to int is undefined.
    Call("SetProperty " + std::to_string(p) + " " +
         (std::isnan(value) ? std::string("nan") : std::to_string(static_cast<int>(value))));
    if (refuse.count(p)) return -2;
    props[p].value = value;
    return 0;
  }
  qvrStatus QueryPropertyInfo(Property p, PropertyInfo* info) override {
    Call("QueryPropertyInfo " + std::to_string(p));
    // On failure info is left unfilled. The call is already in the log by then, which lets a test
    // list the properties a reset tried, readable or not.
    if (!props.count(p) || props[p].infoFails) return -2;
    info->defaultValue = props[p].defaultValue;
    info->isAutoCapable = props[p].autoCapable;
    return 0;
  }
  qvrStatus QueryPropertyAuto(Property p, int* ifauto) override {
    Call("QueryPropertyAuto " + std::to_string(p));
    *ifauto = props[p].automatic;
    return 0;
  }
  void ResetProperties(QVRCapture::StreamType streams) override {
    Call("ResetProperties " + std::to_string(streams));
  }
  void RestorePropertiesUponFocus() override { Call("RestorePropertiesUponFocus"); }

  // Public so that tests can prepare the device, either in ModuleCapture::setUp or later through
  // ModuleCapture::last.
  std::map<Property, Prop> props;
  std::set<Property> refuse;

 private:
  void Call(const std::string& what) { calls_->push_back(what); }
  int model_, streams_;
  // Both pointers lead into the ModuleCapture that made the device, so the log and the count
  // survive the device.
  std::vector<std::string>* calls_;
  int* released_;
};

class ModuleCapture : public QVRCapture {
 public:
  // The third id exceeds the range of int when written as hex, hence the cast here and in the test
  // that asks for it.
  QVRBase* QueryInstance(int cuid) override {
    return cuid == 0 || cuid == QVRCapture::CUID || cuid == static_cast<int>(0x83F72A51u) ? this
                                                                                          : nullptr;
  }
  // Counts without deleting, because the tests hold this object as a fixture member or a local
  // variable.
  void Release() override { ++released; }
  int QueryDeviceNum() override { return 2; }
  qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) override {
    info->model = index;
    return 0;
  }
  Device* CreateDevice(int index) override {
    if (index != 0) return nullptr;
    // last does not own the device. It dangles once the device has been released.
    last = new ModuleDevice(model, streams, &calls, &devicesReleased);
    // Runs before the adapter receives the device, so the properties are in place for anything it
    // reads while creating its wrapper.
    if (setUp) setUp(*last);
    return last;
  }
  qvrStatus SubscribeHandler(Handler*) override { return 0; }
  qvrStatus UnsubscribeHandler(Handler*) override { return 0; }

  int model = QVRCapture::DEVICE_MODEL_M410;
  int streams = QVRCapture::STREAM_TYPE_COLOR | QVRCapture::STREAM_TYPE_DEPTH;
  std::function<void(ModuleDevice&)> setUp;
  ModuleDevice* last = nullptr;
  std::vector<std::string> calls;
  int released = 0;
  int devicesReleased = 0;
};

class AdapterTest : public testing::TestWithParam<int> {
 protected:
  void Make(int versionCode) {
    adapter_ = new CaptureV2Converter(&module_, versionCode);
    device_ = adapter_->CreateDevice(0);
    ASSERT_TRUE(device_);
    // Drops the calls made during creation, so a test's expected log starts with its own first
    // action.
    module_.calls.clear();
  }
  // The device goes before the adapter that created it, and module_ is destroyed after both. A
  // test that releases them itself must set both pointers to null, or they would be released
  // twice.
  void TearDown() override {
    if (device_) device_->Release();
    if (adapter_) adapter_->Release();
  }
  ModuleCapture module_;
  QVRCapture* adapter_ = nullptr;
  Device* device_ = nullptr;
};

TEST_F(AdapterTest, Version12AnswersAutomaticQueriesAndRemembersSettings) {
  coretest::RecordingLogger logger;
  Make(12);
  // Starts at 5 so that the 0 expected below can only have been written by the call, even though
  // the call returns -1.
  int ifauto = 5;
  EXPECT_EQ(device_->QueryPropertyAuto(Device::PROPERTY_COLOR_GAIN, &ifauto), -1);
  EXPECT_EQ(ifauto, 0);
  EXPECT_EQ(device_->QueryPropertyAuto(Device::PROPERTY_COLOR_GAIN, nullptr), -101);
  EXPECT_TRUE(logger.Has(qvrlog::kError, "failed on ifauto"));
  // Gain (10) is set before exposure (1), and white balance (7) before exposure, so the ascending
  // order expected at the end cannot be mere call order.
  EXPECT_EQ(device_->SetProperty(Device::PROPERTY_COLOR_GAIN, 40), 0);
  EXPECT_EQ(device_->SetProperty(Device::PROPERTY_COLOR_EXPOSURE, -6), 0);
  EXPECT_EQ(device_->SetPropertyAuto(Device::PROPERTY_COLOR_WHITE_BALANCE, 1), 0);
  EXPECT_EQ(device_->SetPropertyAuto(Device::PROPERTY_COLOR_EXPOSURE, 0), 0);
  module_.last->refuse.insert(Device::PROPERTY_COLOR_HUE);
  EXPECT_EQ(device_->SetProperty(Device::PROPERTY_COLOR_HUE, 3), -2);  // not remembered
  EXPECT_TRUE(logger.Has(qvrlog::kInfo, "SetProperty PROPERTY_COLOR_GAIN = 40"));
  EXPECT_TRUE(logger.Has(qvrlog::kInfo, "SetPropertyAuto PROPERTY_COLOR_WHITE_BALANCE = auto"));
  EXPECT_TRUE(logger.Has(qvrlog::kInfo, "SetPropertyAuto PROPERTY_COLOR_EXPOSURE = off"));
  // Leaves only the replay in the log. The refused hue setting would appear there as property 5 if
  // it had been remembered.
  module_.calls.clear();
  device_->RestorePropertiesUponFocus();
  // Flags first, then values, each in ascending property order.
  EXPECT_EQ(module_.calls, (std::vector<std::string>{"SetPropertyAuto 1 0", "SetPropertyAuto 7 1",
                                                     "SetProperty 1 -6", "SetProperty 10 40"}));
}

TEST_F(AdapterTest, Version13ForwardsAndRemembersNothing) {
  Make(13);
  int ifauto = 5;
  // Set in the module alone, so reading 1 back shows that version 1.3 asks the module, where
  // version 1.2 would answer 0 with -1.
  module_.last->props[Device::PROPERTY_COLOR_GAIN].automatic = 1;
  EXPECT_EQ(device_->QueryPropertyAuto(Device::PROPERTY_COLOR_GAIN, &ifauto), 0);
  EXPECT_EQ(ifauto, 1);
  EXPECT_EQ(device_->SetProperty(Device::PROPERTY_COLOR_GAIN, 40), 0);
  device_->ResetProperties(QVRCapture::STREAM_TYPE_DEPTH);
  device_->RestorePropertiesUponFocus();
  // The restore arrives as one call of the module's own method, with no SetProperty replay
  // although gain was set to 40 before.
  EXPECT_EQ(module_.calls,
            (std::vector<std::string>{"QueryPropertyAuto 10", "SetProperty 10 40",
                                      "ResetProperties 2", "RestorePropertiesUponFocus"}));
  // The module would return 0 for both calls, so this status comes from the adapter, which does
  // not pass handlers on.
  EXPECT_EQ(adapter_->SubscribeHandler(nullptr), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(adapter_->UnsubscribeHandler(nullptr), QVR_STATUS_PARAM_UNSUPPORTED);
}

TEST_F(AdapterTest, OtherOperationsAreForwarded) {
  Make(12);
  EXPECT_EQ(adapter_->QueryDeviceNum(), 2);
  QVRCapture::DeviceInfo info{};
  EXPECT_EQ(adapter_->QueryDeviceInfo(1, &info), 0);
  EXPECT_EQ(info.model, 1);
  // The module has no device 1, and its null reaches the caller as null rather than as a wrapper
  // around nothing.
  EXPECT_EQ(adapter_->CreateDevice(1), nullptr);
  EXPECT_EQ(device_->QueryStreamProfileSetNum(QVRCapture::STREAM_TYPE_ANY), 3);
  EXPECT_EQ(device_->ReadStreamsAsync(QVRCapture::STREAM_TYPE_COLOR, nullptr, nullptr), -302);
  EXPECT_EQ(module_.calls,
            (std::vector<std::string>{"QueryStreamProfileSetNum", "ReadStreamsAsync"}));
}

TEST_F(AdapterTest, IdsGoToTheAdapterOrThroughToTheModule) {
  Make(12);
  EXPECT_EQ(adapter_->QueryInstance(QVRCapture::CUID), adapter_);
  // Id 0 is not answered with the adapter itself, which gives a caller a way to the module's
  // object.
  EXPECT_EQ(adapter_->QueryInstance(0), &module_);  // the wrapped object
  EXPECT_EQ(adapter_->QueryInstance(static_cast<int>(0x83F72A51u)), &module_);
  EXPECT_EQ(adapter_->QueryInstance(0x777), nullptr);
  EXPECT_EQ(device_->QueryInstance(Device::CUID), device_);
  EXPECT_EQ(device_->QueryInstance(0), module_.last);
  EXPECT_EQ(device_->QueryInstance(0x1234), module_.last);
  // Through 'BASS' both count: two releases each end them, releasing what they wrap.
  auto* captureRef = reinterpret_cast<QVRAddRef*>(adapter_->QueryInstance(QVRAddRef::CUID));
  // AddRef returning 2 shows that both objects begin with a count of 1, held by the fixture.
  auto* deviceRef = reinterpret_cast<QVRAddRef*>(device_->QueryInstance(QVRAddRef::CUID));
  EXPECT_EQ(captureRef->AddRef(), 2);
  EXPECT_EQ(deviceRef->AddRef(), 2);
  device_->Release();
  adapter_->Release();
  // The first release of each takes its count from 2 to 1, so nothing wrapped may be released yet.
  EXPECT_EQ(module_.devicesReleased, 0);
  EXPECT_EQ(module_.released, 0);
  device_->Release();
  adapter_->Release();
  // Both objects are gone now, and the nulls keep TearDown from releasing them again.
  device_ = nullptr;
  adapter_ = nullptr;
  EXPECT_EQ(module_.devicesReleased, 1);
  EXPECT_EQ(module_.released, 1);
}

// One reset to try. streams of 0 makes the adapter fall back on deviceStreams, the mask the module
// reports. reset lists the property ids in the order they must be queried, so a reordered list
// fails too.
struct ResetCase {
  const char* name;
  int model;
  int deviceStreams;
  int streams;  // argument of ResetProperties
  std::vector<uint32_t> reset;
};

class PropertyReset : public testing::TestWithParam<ResetCase> {};

TEST_P(PropertyReset, ResetsTheListsOfTheStreamsAndModel) {
  const ResetCase& c = GetParam();
  ModuleCapture module;
  module.model = c.model;
  module.streams = c.deviceStreams;
  // Gives the device the ids of all the lists, so the lists alone decide what is queried. Values
  // are p % 7 against a default of 2: id 9 is already at its default, while id 202 holds 6 and
  // differs.
  module.setUp = [](ModuleDevice& d) {
    for (uint32_t p :
         {1,       2,       3,       4,       5,       6,       7,       8,       9,
          10,      11,      202,     0x10000, 0x10001, 0x10003, 0x10004, 0x20000, 0x20001,
          0x20003, 0x20004, 0x20005, 0x20006, 0x20008, 0x20009, 0x20007, 0x2000A, 0x2000B}) {
      d.props[static_cast<Property>(p)] = {static_cast<float>(p % 7), 2, 0, 0, false};
    }
  };
  auto* adapter = new CaptureV2Converter(&module, 12);
  Device* device = adapter->CreateDevice(0);
  module.calls.clear();
  device->ResetProperties(static_cast<QVRCapture::StreamType>(c.streams));
  std::vector<uint32_t> queried;
  for (const std::string& call : module.calls) {
    // The prefix is 18 characters long including its space, so the rest is the decimal id:
    // "QueryPropertyInfo 65536" gives 0x10000.
    if (call.rfind("QueryPropertyInfo ", 0) == 0) queried.push_back(std::stoul(call.substr(18)));
  }
  EXPECT_EQ(queried, c.reset);
  // Released by hand since there is no fixture here, and before the local module goes out of
  // scope.
  device->Release();
  adapter->Release();
}

const std::vector<uint32_t> kColor = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Takes a by value, so appending to it leaves the shared constant lists unchanged.
std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<uint32_t> kM410 = {202, 0x10000, 0x10001, 0x10003, 0x10004};
// Not in numeric order: 0x20007 follows 0x20009, and the test compares the order as well.
const std::vector<uint32_t> kM520 = {0x20000, 0x20001, 0x20003, 0x20004, 0x20005, 0x20006,
                                     0x20008, 0x20009, 0x20007, 0x2000A, 0x2000B};

// Colour is bit 1, depth 2 and infrared 4. With argument 0 and device streams 3, the colour list
// comes first and the model's list follows. A nonzero argument wins over the device's mask: 4 on a
// device with 7 resets the model's list alone. A model without a list of its own gets at most the
// colour list, and a mask of 8 resets nothing.
INSTANTIATE_TEST_SUITE_P(
    Models, PropertyReset,
    testing::Values(ResetCase{"M410 colour and depth, streams from the device", 0x20000E, 3, 0,
                              Join(kColor, kM410)},
                    ResetCase{"M470 infrared only", 0x200010, 7, 4, kM410},
                    ResetCase{"M520 depth", 0x20000F, 3, 2, kM520},
                    ResetCase{"other model resets only colour", 0x123456, 7, 0, kColor},
                    ResetCase{"colour only", 0x20000E, 7, 1, kColor},
                    ResetCase{"no stream bit of interest", 0x20000E, 8, 0, {}}),
    [](const testing::TestParamInfo<ResetCase>& info) {
      // The case texts contain spaces and commas, which gtest does not accept in a test name.
      return tstest::ReadableName(info.param.name);
    });

TEST_F(AdapterTest, ResetSetsDefaultsSwitchesToAutomaticAndSkipsUnreadableProperties) {
  coretest::RecordingLogger logger;
  module_.model = 0x999;  // colour only
  // Four properties, one for each path through the reset. The other colour properties are absent,
  // so their info query fails and they are skipped like contrast.
  module_.setUp = [](ModuleDevice& d) {
    d.props[Device::PROPERTY_COLOR_EXPOSURE] = {5, 5, 1, 0, false};    // at default, auto-capable
    d.props[Device::PROPERTY_COLOR_BRIGHTNESS] = {9, 4, 0, 0, false};  // differs
    d.props[Device::PROPERTY_COLOR_CONTRAST] = {1, 2, 0, 0, true};     // info fails
    d.props[Device::PROPERTY_COLOR_HUE] = {NAN, NAN, 0, 0, false};     // not a number
  };
  Make(12);
  device_->ResetProperties(QVRCapture::STREAM_TYPE_ANY);
  std::vector<std::string> sets;
  for (const std::string& call : module_.calls) {
    // Keeps the setting calls and any value read of property 3, contrast. Its info query fails, so
    // its value must not even be read, and neither kind of call may appear for it.
    if (call.rfind("Set", 0) == 0 || call.rfind("QueryProperty 3", 0) == 0) sets.push_back(call);
  }
  // Exposure is not switched on: version 1.2 answers the automatic query itself (-1).
  EXPECT_EQ(sets, (std::vector<std::string>{"SetProperty 2 4", "SetProperty 5 nan"}));
  EXPECT_TRUE(logger.Has(qvrlog::kInfo, "ResetProperties"));
  EXPECT_TRUE(logger.Has(qvrlog::kInfo, "ResetProperties - end"));
  EXPECT_TRUE(
      logger.Has(qvrlog::kVerbose, "Set PROPERTY_COLOR_BRIGHTNESS: 9.000000 -> 4.000000\n"));
  for (const auto& line : logger.Lines()) {
    // A skipped property must leave no trace in the log lines either.
    EXPECT_EQ(line.text.find("PROPERTY_COLOR_CONTRAST"), std::string::npos) << line.text;
  }
  // The reset values were remembered through the adapter's own SetProperty.
  module_.calls.clear();
  device_->RestorePropertiesUponFocus();
  // Brightness and hue, the two values the reset set.
  EXPECT_EQ(module_.calls.size(), 2u);
}

TEST(PropertyNames, ForLogLines) {
  // Covers known names and gaps. 0x20000 gets the fallback text although the reset list kM520
  // contains it, so a property can be reset without having a name.
  struct {
    uint32_t property;
    const char* name;
  } cases[] = {{1, "PROPERTY_COLOR_EXPOSURE"},
               {12, "PROPERTY_COLOR_FOCAL_LENGTH_MM"},
               {203, "Unknown device property"},
               {3003, "PROPERTY_PROJECTION_SERIALIZABLE"},
               {0x10004, "PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF"},
               {0x20000, "Unknown device property"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(qvrcore::PropertyName(static_cast<Property>(c.property)), c.name);
  }
}

}  // namespace
