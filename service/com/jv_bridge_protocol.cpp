/*
 * Builds and reads the records exchanged with the driver. Outgoing messages start zero-filled or
 * as a copy of the request, then get fields written at byte offsets; incoming ones are copied into
 * typed records. The functions share no state and can be called in any order.
 */
#include "service/com/jv_bridge_protocol.h"

#include <cstring>
#include <stdexcept>

namespace nox::bridge {
namespace {

// Offsets count from the start of the message, so the payload begins at 20. The argument's type
// sets how many bytes are written, and no bound is checked: offset plus size must stay within 532.
template <typename T>
void Put(_JV_MSG& message, size_t offset, T value) {
  std::memcpy(reinterpret_cast<uint8_t*>(&message) + offset, &value, sizeof(T));
}

// Clearing all 532 bytes keeps leftover stack contents from reaching the driver in fields a
// builder does not set.
_JV_MSG Zeroed() {
  _JV_MSG message;
  std::memset(&message, 0, sizeof(message));
  return message;
}

}  // namespace

KSMETHOD MethodHeader(KSMETHOD_JV id) {
  KSMETHOD method{};
  method.Set = KSMETHODSETID_JvBridge;
  method.Id = id;
  method.Flags = KSMETHOD_TYPE_SOURCE;
  return method;
}

KSEVENT EnableEventHeader() {
  KSEVENT event{};
  event.Set = KSEVENTSETID_JvBridge;
  event.Id = 0;
  event.Flags = KSEVENT_TYPE_ENABLE;
  return event;
}

KSEVENTDATA EnableEventData(HANDLE event) {
  KSEVENTDATA data{};
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = event;
  data.EventHandle.Reserved[0] = 0;
  data.EventHandle.Reserved[1] = 0;
  return data;
}

_JV_MSG PanelMessage(uint32_t panel) {
  _JV_MSG message = Zeroed();
  message.type = JV_MSG_TYPE_PANEL;
  message.dataSize = 4;
  Put(message, 20, panel);
  return message;
}

_JV_MSG FrameAnnouncement(uint32_t word, uint32_t size, int64_t timestamp) {
  _JV_MSG message = Zeroed();
  Put(message, 20, word);
  Put(message, 24, size);
  Put(message, 32, timestamp);
  return message;
}

_JV_MSG PinInfoReply(const _JV_MSG& request, uint32_t driverWord, uint32_t msgId, int32_t status) {
  _JV_MSG reply = request;
  reply.type = JV_MSG_TYPE_REPLY;
  reply.dataSize = 4;
  reply.status = status;
  reply.msgId = msgId;
  Put(reply, 24, driverWord);
  return reply;
}

_JV_MSG PropertyReply(const _JV_MSG& request, const _Jv3dMfProperty& property, int32_t status) {
  _JV_MSG reply = Zeroed();
  reply.type = JV_MSG_TYPE_REPLY;
  reply.msgId = request.msgId;
  reply.dataSize = 16;
  reply.status = status;
  if (request.accessType == JV_MSG_ACCESS_WRITE) {
    Put(reply, 28, property.propId);
  } else if (request.accessType == JV_MSG_ACCESS_READ) {
    // The flag is recoded on the way out: nonzero becomes 1 and zero becomes 2.
    Put<uint32_t>(reply, 24, property.flag != 0 ? 1 : 2);
    Put(reply, 28, property.propId);
    Put(reply, 32, property.value);
  }
  return reply;
}

_Jv3dMfProperty PropertyOf(const _JV_MSG* message) {
  if (!message) throw std::runtime_error("Failed to cast QVR_MSG to QVR_MSG_PROPERTY_NOTIFY");
  _Jv3dMfProperty property;
  std::memcpy(&property, message->data, sizeof(property));
  return property;
}

_JV_MSG_PIN_INFO_NOTIFY PinInfoOf(const _JV_MSG& message) {
  _JV_MSG_PIN_INFO_NOTIFY pin;
  // Copies from the start of the message, not from its data, because the pin record includes the
  // header.
  std::memcpy(&pin, &message, sizeof(pin));
  return pin;
}

uint32_t FrameRateOf(int64_t avgTimePerFrame) {
  // The interval minus one, computed without overflow; an interval of 1 would divide by zero.
  if (avgTimePerFrame == 1) return 30;
  // Subtracting one offsets the truncating division: 333334 gives 10000000 / 333333 = 30, where
  // the plain interval would give 29.
  const int64_t divisor = avgTimePerFrame == INT64_MIN ? INT64_MAX : avgTimePerFrame - 1;
  const int64_t rate = 10000000 / divisor;
  if (rate == 30 || rate == 60) return static_cast<uint32_t>(rate);
  // In between, 200000 yields 50 and so 60. An interval of 0 yields a negative rate, which the
  // unsigned cast makes huge, so it also gives 60.
  return static_cast<uint64_t>(rate) < 30 ? 30 : 60;
}

uint32_t DevicePropertyOf(uint32_t propSet, uint32_t propId) {
  if (propSet == 0) {
    switch (propId) {
      case 0:
        return 2;
      case 1:
        return 3;
      case 2:
        return 5;
      case 3:
        return 4;
      case 4:
        return 8;
      case 5:
        return 6;
      case 7:
        return 7;
      case 8:
        return 9;
      case 9:
        return 10;
      case 13:
        return 11;
      default:
        // Ids without a case, such as 6, pass through unchanged.
        return propId;
    }
  }
  if (propSet == 1 && propId == 4) return 1;
  return propId;
}

}  // namespace nox::bridge
