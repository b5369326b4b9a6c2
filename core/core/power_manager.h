// The core's "Power Manager": one per process. Per device stream it combines the states its
// clients ask for and hands the result to the stream's one provider.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/qvr_power_state.h"
#include "core/qvr_scheduler.h"

namespace qvrcore {

class PowerStateManager : public QVRPowerStateServiceClient,
                          public QVRPowerStateServiceProvider,
                          public QVRPowerState,
                          public QVRAddRef {
 public:
  // The process's manager (made on first use, else one more reference) as the interface
  // `cuid` ('PWMC', 'PWMP' or 'PWMG'). Any other id: null, QVR_STATUS_HANDLE_INVALID.
  static qvrStatus Create(int cuid, QVRBase** instance);

  QVRBase* QueryInstance(int cuid) override;
  void Release() override;
  int AddRef() override;

  int RegisterClient(unsigned first, int second, int client) override;
  qvrStatus ResetClient(int id) override;
  qvrStatus ReleaseClient(int id) override;
  qvrStatus RequestState(int id, State state) override;
  qvrStatus QueryState(int id, State* state) override;

  qvrStatus RegisterProvider(int first, int second, QVRStreamPowerState* provider) override;
  qvrStatus UnregisterProvider(int first, int second) override;

  State QueryCombinedState() override;
  qvrStatus SetGlobalState(State state) override;
  qvrStatus SetPeriod(int value) override;
  int QueryPeriod() override;

  virtual ~PowerStateManager();

  static uint64_t ProviderKey(int first, int second);
  static int ClientId(unsigned first, int second, int client);

 private:
  class Aggregator;

  PowerStateManager();
  Aggregator& AggregatorOf(uint64_t key);

  std::atomic<int> refs_{1};
  std::recursive_mutex lock_;
  std::map<uint64_t, std::unique_ptr<Aggregator>> providers_;
  State globalState_ = STATE_C0;
  bool globalStateSet_ = false;
  std::map<int, uint64_t> clients_;
  int period_ = 60;
};

}  // namespace qvrcore
