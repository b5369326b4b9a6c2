// A device object over a control object whose description and temperature answers come from
// the input: the description's texts may lack terminators, the counts and statuses are anything
// (kept to a few thousand records, so that the run stays small), and the second call may claim
// more records than it was given room for. GetDeviceInfo must stay within its record and
// QueryTemperature must either hand out an array of exactly the count it reports or fail and
// leave the array pointer alone.
#include <cstring>
#include <memory>
#include <vector>

#include "devlist/tsnox/device.h"
#include "platform/com/objbase.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

int32_t Count(tsfuzz::FuzzInput& in) { return static_cast<int16_t>(in.U16()) % 4096; }

int32_t Status(tsfuzz::FuzzInput& in) {
  const uint8_t pick = in.U8();
  if (pick < 96) return 0;
  if (pick < 192) return -102;
  return static_cast<int32_t>(in.U32());
}

class FedControl final : public QVRAdvancedCameraControl {
 public:
  explicit FedControl(tsfuzz::FuzzInput& in) : in_(in) {}
  void Reserved() override {}
  void Release() override { delete this; }
  int32_t QueryTemperature(ACCTemperatureRecord* buffer, int32_t* count) override {
    const int32_t room = *count;
    const int32_t status = Status(in_);
    if (buffer != nullptr) {
      // Writes only within the count it was given, as the module does.
      for (int32_t i = 0; i < room && !in_.empty(); ++i) {
        for (int32_t& w : buffer[i].words) w = static_cast<int32_t>(in_.U32());
      }
    }
    *count = Count(in_);
    return status;
  }

 private:
  ~FedControl() = default;
  tsfuzz::FuzzInput& in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  TSDevice::AdvancedCameraControlDevice record;
  const auto description = in.Bytes(sizeof record.info);
  if (!description.empty()) std::memcpy(&record.info, description.data(), description.size());
  record.control =
      std::shared_ptr<QVRAdvancedCameraControl>(new FedControl(in), [](auto* c) { c->Release(); });
  ITSDevice* device = TSDevice::CreateDevice(record);

  _DeviceInfo info;
  std::memset(&info, 0x5A, sizeof info);
  TS_FUZZ_CHECK(device->GetDeviceInfo(&info) == S_OK);
  TS_FUZZ_CHECK(info.name[223] == 0 || std::memchr(info.name, 0, sizeof info.name) != nullptr);
  TS_FUZZ_CHECK(info.oemID == 0x5A5A5A5A);
  const int32_t model = info.deviceModel;
  TS_FUZZ_CHECK(model == 0 || model == 0x20000E || model == 0x20000F || model == 0x200010);

  IACCTemperature* temperature = nullptr;
  TS_FUZZ_CHECK(device->QueryInterface(platform::IidOf<IACCTemperature>(),
                                       reinterpret_cast<void**>(&temperature)) == S_OK);
  while (!in.empty()) {
    int32_t count = 0;
    auto* const untouched = reinterpret_cast<ACCTemperatureRecord*>(0x8);
    ACCTemperatureRecord* records = untouched;
    const HRESULT hr = temperature->QueryTemperature(&count, &records);
    if (FAILED(hr)) {
      TS_FUZZ_CHECK(records == untouched);
      continue;
    }
    TS_FUZZ_CHECK(hr == S_OK);
    TS_FUZZ_CHECK(count >= 0 ? records != nullptr : records == nullptr);
    if (records != nullptr) {
      // Every reported record must lie inside the array.
      std::vector<ACCTemperatureRecord> copy(static_cast<size_t>(count));
      if (count > 0) std::memcpy(copy.data(), records, copy.size() * sizeof(ACCTemperatureRecord));
      CoTaskMemFree(records);
    }
  }
  temperature->Release();
  device->Release();
  return 0;
}
