// The device object over an in-process control object whose two temperature answers each case
// sets: the protocol's results, the copy into the caller's record and the interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devlist/tsnox/device.h"
#include "platform/com/objbase.h"
#include "tests/support/test_support.h"

namespace {

// One scripted reply of the control. The first Answer serves the call without a buffer, where only
// status and count are used. The second serves the call with a buffer and is the one whose records
// field matters.
struct Answer {
  int32_t status;
  int32_t count;
  int32_t records;  // records filled on the second call (as far as the buffer reaches)
};

// The destructor is private, so the object can end only through Release, which counts into an int
// owned by the caller because the object's own members are gone afterwards.
class ScriptedControl final : public QVRAdvancedCameraControl {
 public:
  ScriptedControl(Answer first, Answer second, int* released)
      : first_(first), second_(second), released_(released) {}
  void Reserved() override {}
  void Release() override {
    ++*released_;
    delete this;
  }
  int32_t QueryTemperature(ACCTemperatureRecord* buffer, int32_t* count) override {
    ++calls;
    if (buffer == nullptr) {
      *count = first_.count;
      return first_.status;
    }
    // The loop is bounded by the script and by the capacity the caller passed in *count, so it
    // must run before *count is overwritten. Record 0 becomes {1, 2, -3} and record 1 becomes {4,
    // 5, -6}. The reported count is scripted apart from the fill, so a case can claim 3 records
    // after filling 2.
    for (int32_t i = 0; i < second_.records && i < *count; ++i) {
      buffer[i] = ACCTemperatureRecord{{i * 3 + 1, i * 3 + 2, -(i * 3 + 3)}};
    }
    *count = second_.count;
    return second_.status;
  }
  int calls = 0;

 private:
  ~ScriptedControl() = default;
  Answer first_;
  Answer second_;
  int* released_;
};

// Builds a device whose only hold on the control is the shared pointer in its record. The raw
// control pointer is kept for reading the call count and is valid only while the device object
// lives. The control stores the address of released, so a fixture must stay where it was built.
struct Fixture {
  explicit Fixture(Answer first, Answer second = {0, 0, 0}) {
    control = new ScriptedControl(first, second, &released);
    TSDevice::AdvancedCameraControlDevice record;
    // The deleter calls Release because the control cannot be deleted from outside.
    record.control =
        std::shared_ptr<QVRAdvancedCameraControl>(control, [](auto* c) { c->Release(); });
    device = TSDevice::CreateDevice(record);
  }
  ~Fixture() {
    if (device) device->Release();
  }
  // Returns a borrowed pointer, as the fixture keeps the reference. A second call queries again
  // and then releases the interface obtained before.
  IACCTemperature* Temperature() {
    IACCTemperature* t = nullptr;
    EXPECT_EQ(
        device->QueryInterface(platform::IidOf<IACCTemperature>(), reinterpret_cast<void**>(&t)),
        S_OK);
    temperature.reset(t);
    return t;
  }
  struct Rel {
    void operator()(IUnknown* p) const { p->Release(); }
  };
  // Declared ahead of temperature and therefore destroyed after it: dropping that interface may
  // end the device and with it the control, which then still writes here.
  int released = 0;
  ScriptedControl* control = nullptr;
  ITSDevice* device = nullptr;
  std::unique_ptr<IACCTemperature, Rel> temperature;
};

struct TemperatureCase {
  const char* what;
  Answer first;
  Answer second;
  HRESULT result;
  int calls;
  int32_t count;  // the caller's count afterwards
  bool array;     // an array was handed out
};

class QueryTemperatureCases : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(QueryTemperatureCases, FollowsTheTwoCallProtocol) {
  const TemperatureCase& c = GetParam();
  Fixture f(c.first, c.second);
  int32_t count = 77;
  // A pointer that is neither null nor allocated separates three outcomes: left alone on failure,
  // set to null on success without an array, or replaced by an array.
  auto* const untouched = reinterpret_cast<ACCTemperatureRecord*>(0x1);
  ACCTemperatureRecord* records = untouched;
  EXPECT_EQ(f.Temperature()->QueryTemperature(&count, &records), c.result);
  EXPECT_EQ(f.control->calls, c.calls);
  EXPECT_EQ(count, c.count);
  if (!c.array) {
    // Module statuses such as -3 and -7 come back unchanged as the HRESULT, and being negative
    // they count as failures here.
    if (FAILED(c.result))
      EXPECT_EQ(records, untouched) << "array pointer written on failure";
    else
      EXPECT_EQ(records, nullptr);
    return;
  }
  ASSERT_NE(records, nullptr);
  ASSERT_NE(records, untouched);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].words[0], i * 3 + 1);
    EXPECT_EQ(records[i].words[2], -(i * 3 + 3));
  }
  // The array belongs to the caller, even the one handed out for zero records.
  CoTaskMemFree(records);
}

// Status -102 leads to a second call with a buffer, and other answers end after one. A record is
// three 32-bit words, 12 bytes, so 178956970 records (2147483640 bytes) would be the last count
// below 0x7fffffff. A count beyond the bound gives E_OUTOFMEMORY even with status 0, where a count
// of 2 gives E_FAIL, so the bound is tested first.
INSTANTIATE_TEST_SUITE_P(
    Device, QueryTemperatureCases,
    ::testing::Values(
        TemperatureCase{"too small then three", {-102, 3, 0}, {0, 3, 3}, S_OK, 2, 3, true},
        TemperatureCase{"none at once", {0, 0, 0}, {}, S_OK, 1, 0, true},
        TemperatureCase{"two claimed without a buffer", {0, 2, 0}, {}, E_FAIL, 1, 2, false},
        TemperatureCase{"status -3", {-3, 5, 0}, {}, -3, 1, 5, false},
        TemperatureCase{"second call fails", {-102, 2, 0}, {-7, 2, 2}, -7, 2, 2, false},
        TemperatureCase{
            "second call claims more than asked", {-102, 2, 0}, {0, 3, 2}, E_FAIL, 2, 3, false},
        TemperatureCase{"second call gives fewer", {-102, 4, 0}, {0, 1, 1}, S_OK, 2, 1, true},
        TemperatureCase{"negative count", {0, -1, 0}, {}, S_OK, 1, -1, false},
        TemperatureCase{"too small with a negative need", {-102, -5, 0}, {}, E_FAIL, 1, -5, false},
        // 178956971 records are 2147483652 bytes: no array of that size is ever made.
        TemperatureCase{"need beyond the array bound",
                        {-102, 178956971, 0},
                        {},
                        E_OUTOFMEMORY,
                        1,
                        178956971,
                        false},
        TemperatureCase{"count beyond the array bound",
                        {0, 0x7fffffff, 0},
                        {},
                        E_OUTOFMEMORY,
                        1,
                        0x7fffffff,
                        false}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

TEST(Device, NullArgumentsFailBeforeTheModuleIsCalled) {
  Fixture f({0, 0, 0});
  int32_t count = 0;
  ACCTemperatureRecord* records = nullptr;
  EXPECT_EQ(f.Temperature()->QueryTemperature(nullptr, &records), E_POINTER);
  EXPECT_EQ(f.Temperature()->QueryTemperature(&count, nullptr), E_POINTER);
  EXPECT_EQ(f.device->GetDeviceInfo(nullptr), E_POINTER);
  EXPECT_EQ(f.control->calls, 0);
}

TEST(Device, AnswersItsTwoInterfacesAndReleasesTheControlWithItsLastReference) {
  int released = 0;
  {
    Fixture f({0, 0, 0});
    IUnknown* unknown = nullptr;
    ASSERT_EQ(f.device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Starts non-null so that the null check below proves the failed query cleared it.
    ITSDevices* list = reinterpret_cast<ITSDevices*>(0x1);
    EXPECT_EQ(
        f.device->QueryInterface(platform::IidOf<ITSDevices>(), reinterpret_cast<void**>(&list)),
        E_NOINTERFACE);
    EXPECT_EQ(list, nullptr);
    IACCTemperature* t = f.Temperature();
    // COM identity: the IUnknown answer must be the same pointer as the device's, while the
    // temperature interface lies at another address in the same object.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<ITSDevice*>(f.device)), unknown);
    EXPECT_NE(static_cast<void*>(t), static_cast<void*>(f.device));
    unknown->Release();
    f.temperature.reset();
    EXPECT_EQ(f.released, 0);
    // The other two references are gone by now, so this one ends the device. The pointer is then
    // cleared to keep the fixture's destructor from releasing it again.
    f.device->Release();
    f.device = nullptr;
    released = f.released;
  }
  EXPECT_EQ(released, 1);
}

struct ModelCase {
  int32_t model;
  DEVICE_MODEL expected;
};

TEST(Device, DeviceInfoKeepsKnownModelsAndWritesOnlyItsFields) {
  // The three known numbers are consecutive, and the values just below and just above them must
  // fall to GENERIC, as must -1.
  const ModelCase models[] = {{0x20000E, DEVICE_MODEL_M410},    {0x20000F, DEVICE_MODEL_M520},
                              {0x200010, DEVICE_MODEL_M470},    {0x200011, DEVICE_MODEL_GENERIC},
                              {0x20000D, DEVICE_MODEL_GENERIC}, {-1, DEVICE_MODEL_GENERIC}};
  for (const ModelCase& m : models) {
    QVRCapture::DeviceInfo from{};
    from.model = m.model;
    from.orientation = -90;
    from.streamTypes = 0x15;
    const int32_t firmware[4] = {1, -2, 3, 0x7fffffff};
    std::memcpy(from.firmware, firmware, sizeof firmware);
    // Texts that fill their whole field, without a terminator: the copy stops one short.
    for (char16_t& c : from.name) c = u'n';
    for (char16_t& c : from.serial) c = u's';
    from.did[0] = u'd';
    from.did[1] = 0;
    from.did[2] = u'x';

    _DeviceInfo to;
    // A pattern in every byte makes fields and tails the copy does not write recognisable
    // afterwards.
    std::memset(&to, 0xAB, sizeof to);
    TSDevice::CopyDeviceInfo(from, to);
    EXPECT_EQ(to.deviceModel, m.expected) << std::hex << m.model;
    EXPECT_EQ(to.orientation, -90);
    EXPECT_EQ(to.streamTypes, 0x15);
    EXPECT_EQ(std::memcmp(to.firmware, firmware, sizeof firmware), 0);
    // The name field holds 224 characters and the serial 32, so a full source leaves 223 and 31
    // characters followed by the terminator.
    EXPECT_EQ(to.name[222], u'n');
    EXPECT_EQ(to.name[223], 0);
    EXPECT_EQ(to.serial[30], u's');
    EXPECT_EQ(to.serial[31], 0);
    EXPECT_EQ(to.did[0], u'd');
    EXPECT_EQ(to.did[1], 0);
    EXPECT_EQ(to.did[2], 0xABAB) << "bytes past the terminator are the caller's";
    EXPECT_EQ(to.oemID, static_cast<int32_t>(0xABABABAB));
  }
}

}  // namespace
