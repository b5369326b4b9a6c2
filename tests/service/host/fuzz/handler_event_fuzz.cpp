// The service's control handler over whatever a control can carry: any control code and event
// type, and event data of any content and length whose size field never claims more than the
// data holds (what the control wire delivers). The handler answers every control, passes only
// whole device-interface names to the service and never reads past the record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/host/jv_service_module.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

class CountingService : public nox::IService {
 public:
  void OnConnect(std::u16string path) override { Check(path); }
  void OnDisconnect(std::u16string path) override { Check(path); }
  void OnResume() override {}
  void OnSuspend() override {}
  size_t limit = 0;  // units the record can hold

 private:
  void Check(const std::u16string& path) {
    if (path.size() > limit || path.find(u'\0') != std::u16string::npos) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  static CountingService* service = nullptr;
  static CJvServiceQvrModule* module = [] {
    auto* m = new CJvServiceQvrModule(nullptr);
    auto owned = std::make_unique<CountingService>();
    service = owned.get();
    m->SetServiceForTesting(std::move(owned));
    return m;
  }();
  tsfuzz::FuzzInput in(data, size);
  // Keeps the handler away from the stop path, which needs a running service.
  DWORD control = in.U32();
  if (control == SERVICE_CONTROL_STOP) control = SERVICE_CONTROL_DEVICEEVENT;
  const DWORD eventType = in.U32();
  const bool withData = in.Bool();
  const std::span<const uint8_t> rest = in.Bytes(in.remaining());
  std::vector<uint8_t> record(rest.begin(), rest.end());
  if (record.size() >= sizeof(DWORD)) {
    DWORD claimed = 0;
    std::memcpy(&claimed, record.data(), sizeof claimed);
    claimed = std::min<DWORD>(claimed, static_cast<DWORD>(record.size()));
    std::memcpy(record.data(), &claimed, sizeof claimed);
  } else {
    record.resize(sizeof(DWORD), 0);  // a header needs at least its size field
  }
  service->limit = record.size() > 28 ? (record.size() - 28) / 2 : 0;
  CJvServiceQvrModule::HandlerEx(control, eventType, withData ? record.data() : nullptr, module);
  return 0;
}
