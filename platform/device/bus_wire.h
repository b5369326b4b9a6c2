// Wire names of camsim's "bus" service: what the machine around the cameras does that the
// notification stand-ins pass on (power broadcasts), and the refusal of notification
// registrations that tests switch on.
//
// - kOpSetRegistrationRefused: u8 refused -> nothing. While set, RegisterDeviceNotificationW and
//   RegisterPowerSettingNotification of every process fail.
// - kOpIsRegistrationRefused: nothing -> u8 refused.
// - kOpSubscribePower: nothing -> nothing; the connection then gets a push kPushPower with a u32
//   power-broadcast code (PBT_*) for every broadcast, in order.
// - kOpBroadcastPower: u32 n, n u32 codes -> nothing; pushed to every subscribed connection.
#pragma once

#include <cstdint>

namespace platform::device::bus_wire {

inline constexpr const char* kService = "bus";

inline constexpr uint32_t kOpSetRegistrationRefused = 1;
inline constexpr uint32_t kOpIsRegistrationRefused = 2;
inline constexpr uint32_t kOpSubscribePower = 3;
inline constexpr uint32_t kOpBroadcastPower = 4;

inline constexpr uint32_t kPushPower = 100;

}  // namespace platform::device::bus_wire
