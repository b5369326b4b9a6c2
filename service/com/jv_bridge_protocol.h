// The virtual camera driver's protocol: one event, five methods of one method set, and the 532-byte
// message that four of them carry. Every record here crosses into the driver, so its layout is
// fixed by static_assert.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ks/ks.h"

DEFINE_GUID(KSEVENTSETID_JvBridge, 0x142C1AC0, 0x072A, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
            0x00, 0x01);
DEFINE_GUID(KSMETHODSETID_JvBridge, 0x142C1AC0, 0x072A, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
            0x00, 0x02);

constexpr ULONG KSMETHOD_TYPE_SOURCE = 0x00000004;

enum KSMETHOD_JV : ULONG {
  KSMETHOD_JV_MSG_REQUEST = 0,
  KSMETHOD_JV_MSG_REPLY = 1,
  KSMETHOD_JV_VIDEO_BUFFER_GET = 2,
  KSMETHOD_JV_VIDEO_BUFFER_DONE = 3,
  KSMETHOD_JV_PANEL_GET = 4,
};

enum _JV_MSG_TYPE : uint32_t {
  JV_MSG_TYPE_PIN_INFO = 2,
  JV_MSG_TYPE_PROPERTY = 3,
  JV_MSG_TYPE_REPLY = 5,
  JV_MSG_TYPE_DEVICE_DISABLE = 7,
  JV_MSG_TYPE_PANEL = 8,
};

enum _JV_MSG_ACCESS : uint32_t {
  JV_MSG_ACCESS_READ = 0,
  JV_MSG_ACCESS_WRITE = 1,
};

// NTSTATUS values of a reply.
constexpr int32_t kJvStatusSuccess = 0;
constexpr int32_t kJvStatusUnsuccessful = static_cast<int32_t>(0xC0000001u);
constexpr int32_t kJvStatusInsufficientResources = static_cast<int32_t>(0xC000009Au);
constexpr int32_t kJvStatusNotSupported = static_cast<int32_t>(0xC00000BBu);

constexpr uint32_t kJvMsgDataSize = 512;
constexpr uint32_t kJvMsgSize = 532;
// The ACPI panel value that is never sent.
constexpr uint32_t kJvPanelUnknown = 6;

#pragma pack(push, 1)
struct _JV_MSG {
  uint32_t type;
  uint32_t accessType;
  uint32_t msgId;
  uint32_t dataSize;
  int32_t status;
  uint8_t data[kJvMsgDataSize];
};

// Overlays the first 61 bytes of a pin-state message, header included.
struct _JV_MSG_PIN_INFO_NOTIFY {
  uint32_t type;
  uint32_t accessType;
  uint32_t msgId;
  uint32_t dataSize;
  int32_t status;
  uint8_t driver0[4];
  uint32_t driverWord;  // returned unchanged in the reply
  uint8_t driver1[5];
  uint32_t fromState;
  uint32_t toState;
  uint32_t width;
  uint32_t height;
  int64_t avgTimePerFrame;
  uint8_t driver2[4];
};

// The property payload, the four words at message offset 20.
struct _Jv3dMfProperty {
  uint32_t propSet;
  uint32_t flag;
  uint32_t propId;
  int32_t value;
};
#pragma pack(pop)

static_assert(sizeof(_JV_MSG) == kJvMsgSize);
static_assert(offsetof(_JV_MSG, accessType) == 4);
static_assert(offsetof(_JV_MSG, msgId) == 8);
static_assert(offsetof(_JV_MSG, dataSize) == 12);
static_assert(offsetof(_JV_MSG, status) == 16);
static_assert(offsetof(_JV_MSG, data) == 20);
static_assert(sizeof(_JV_MSG_PIN_INFO_NOTIFY) == 61);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, driverWord) == 24);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, fromState) == 33);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, toState) == 37);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, width) == 41);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, height) == 45);
static_assert(offsetof(_JV_MSG_PIN_INFO_NOTIFY, avgTimePerFrame) == 49);
static_assert(sizeof(_Jv3dMfProperty) == 16);

namespace nox::bridge {

// The 24-byte method header of one of the five methods.
KSMETHOD MethodHeader(KSMETHOD_JV id);
// The event the bridge enables, and its data with the service's event handle.
KSEVENT EnableEventHeader();
KSEVENTDATA EnableEventData(HANDLE event);

_JV_MSG PanelMessage(uint32_t panel);
_JV_MSG FrameAnnouncement(uint32_t word, uint32_t size, int64_t timestamp);
// The request as received with type, dataSize and status of a reply; the driver's word at 24 and
// msgId written back from the request.
_JV_MSG PinInfoReply(const _JV_MSG& request, uint32_t driverWord, uint32_t msgId, int32_t status);
// A zero-filled reply; the payload by the request's access kind.
_JV_MSG PropertyReply(const _JV_MSG& request, const _Jv3dMfProperty& property, int32_t status);

// The property record at offset 20 of a message; raises std::runtime_error without one.
_Jv3dMfProperty PropertyOf(const _JV_MSG* message);
_JV_MSG_PIN_INFO_NOTIFY PinInfoOf(const _JV_MSG& message);

// 10,000,000 / (interval - 1), held to 30 or 60. An interval of 1 asks 30, and no interval
// overflows the subtraction.
uint32_t FrameRateOf(int64_t avgTimePerFrame);

// The device property id of a driver property request.
uint32_t DevicePropertyOf(uint32_t propSet, uint32_t propId);

}  // namespace nox::bridge
