// The SDK's power states and the power manager's interfaces. States: 0 is full power, 1 the
// low-power state; the others are further low-power requests, which the manager passes on as 1.
// Slot order is binding: modules built elsewhere call these tables.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_ids.h"

class QVRPowerState : public QVRBase {
 public:
  enum State : int32_t {
    STATE_C0 = 0,
    STATE_C1 = 1,
    STATE_C2 = 2,
    STATE_C3 = 3,
  };
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('P', 'W', 'M', 'G'));

  // The smallest state any stream is in (1 when there is none).
  virtual State QueryCombinedState() = 0;
  // 0 or 1 for every stream, now and for streams registered later; above 1 is refused.
  virtual qvrStatus SetGlobalState(State state) = 0;
  virtual qvrStatus SetPeriod(int value) = 0;
  virtual int QueryPeriod() = 0;

 protected:
  ~QVRPowerState() = default;
};

// One stream's power control, implemented by the module that drives the stream. It has no
// QVRBase slots.
class QVRStreamPowerState {
 public:
  virtual qvrStatus SetState(QVRPowerState::State state) = 0;
  virtual qvrStatus QueryState(QVRPowerState::State* state) = 0;

 protected:
  ~QVRStreamPowerState() = default;
};

class QVRPowerStateServiceClient : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('P', 'W', 'M', 'C'));
  static constexpr int CUID2 = static_cast<int>(qvr::FourCharacterCode('P', 'W', 'M', 'T'));

  // The client id of (first, second, client), the same for the same numbers; the client's
  // requests go to the stream (first, second).
  virtual int RegisterClient(unsigned first, int second, int client) = 0;
  // The client's request becomes 0.
  virtual qvrStatus ResetClient(int id) = 0;
  // The client's request is withdrawn; it stays registered.
  virtual qvrStatus ReleaseClient(int id) = 0;
  virtual qvrStatus RequestState(int id, QVRPowerState::State state) = 0;
  virtual qvrStatus QueryState(int id, QVRPowerState::State* state) = 0;

 protected:
  ~QVRPowerStateServiceClient() = default;
};

class QVRPowerStateServiceProvider : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('P', 'W', 'M', 'P'));

  virtual qvrStatus RegisterProvider(int first, int second, QVRStreamPowerState* provider) = 0;
  virtual qvrStatus UnregisterProvider(int first, int second) = 0;

 protected:
  ~QVRPowerStateServiceProvider() = default;
};
