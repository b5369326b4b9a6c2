// Client side of camsim's socket: the one way the device-facing stand-ins (setupapi, winusb, mf,
// ks, ACPI, device notifications) reach the simulated camera.
//
// - ListInterfaces: the device interfaces present now.
// - Connection: one socket to camsim with requests, replies (synchronous or by callback) and
//   pushed messages. A device handle of a stand-in owns one Connection.
// - SubscribeDeviceEvents: arrival and removal of device interfaces, for the notification
//   stand-ins (RegisterDeviceNotification, CM_Register_Notification).
//
// Errors are Win32 error codes (protocol.h, wire_error); camsim not running counts as "no device
// present": ListInterfaces gives an empty list, Connection::Open fails with ERROR_FILE_NOT_FOUND.
#pragma once

#include "platform/device/protocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sockaddr_un;

namespace platform::device {

// The longest camsim may stay silent on a request before the connection counts as gone. Above the
// longest answer the camera itself may take (20 s), so a slow answer is never taken for a lost
// device. Measured on the platform clock.
inline constexpr uint64_t kReplyLimitMs = 30000;

// "<system root>/camsim": camsim's socket and its cameras' state.
std::string SimulatorDir();
// "<system root>/camsim/camsim.sock".
std::string SocketPath();

// Fills the socket address of `path`: the path itself, or, when it does not fit a socket address
// (a deep system root), an abstract socket name made from it. Returns the address length.
unsigned SocketAddress(const std::string& path, ::sockaddr_un* address);
// True when `path`'s address is an abstract name (no file to unlink).
bool IsAbstractSocket(const std::string& path);

// Frame I/O on a connected stream socket; shared with camsim's server. False on EOF or error
// (and for a frame above kMaxFramePayload).
bool WriteFrame(int fd, const FrameHeader& header, std::span<const uint8_t> payload);
bool ReadFrame(int fd, FrameHeader& header, std::vector<uint8_t>& payload);

struct Reply {
  uint32_t status = wire_error::kSuccess;
  std::vector<uint8_t> body;
};

// A connection to camsim. Thread-safe: any thread may call; replies and pushes are delivered on
// the connection's own reader thread, which must not block in a synchronous Call of the same
// connection. Once the socket closes (camsim gone) every pending and later request fails with
// ERROR_DEVICE_NOT_CONNECTED at once. A camsim that leaves a synchronous request unanswered for
// kReplyLimitMs counts as gone: that request fails with ERROR_SEM_TIMEOUT and the connection
// closes.
class Connection {
 public:
  using ReplyCallback = std::function<void(Reply&&)>;
  using PushHandler = std::function<void(PushKind kind, std::span<const uint8_t> body)>;
  using CloseHandler = std::function<void()>;

  // Connects and greets camsim. Null with *error set when camsim is not there.
  static std::shared_ptr<Connection> Open(uint32_t* error = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Synchronous request; waits at most `limit` on the platform clock and gives ERROR_SEM_TIMEOUT
  // after it (the peer then counts as gone). A body above kMaxFramePayload is not sent:
  // ERROR_INSUFFICIENT_BUFFER.
  Reply Call(Op op, std::span<const uint8_t> body,
             std::chrono::milliseconds limit = std::chrono::milliseconds(kReplyLimitMs));

  // Asynchronous request; `done` runs once on the reader thread with the reply, or with
  // ERROR_DEVICE_NOT_CONNECTED when the connection closes first. Returns the sequence number,
  // 0 when the request could not be sent (then `done` has already run).
  uint32_t CallAsync(Op op, std::span<const uint8_t> body, ReplyCallback done);
  // Forgets a pending request: its callback will not run. False when it already ran (or runs).
  bool Forget(uint32_t seq);

  // Feature request to a handler registered in camsim under `service`.
  Reply CallFeature(std::string_view service, uint32_t op, std::span<const uint8_t> body);

  void SetPushHandler(PushHandler handler);
  void SetCloseHandler(CloseHandler handler);
  bool connected() const;
  // Closes the socket; pending requests fail as on a close by camsim. Waits (at most
  // kReplyLimitMs) for camsim to release what the connection held, unless called from the
  // connection's own reader thread.
  void Close();

 private:
  struct Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the reader thread, which may outlive this object
};

// The device interfaces present now; empty when camsim is not running.
std::vector<InterfaceRecord> ListInterfaces(uint32_t* error = nullptr);

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::Arrival;
  InterfaceRecord iface;
};
using DeviceEventCallback = std::function<void(const DeviceEvent&)>;

// Delivers arrival and removal of device interfaces to `callback`, on a thread of the
// subscription, in the order camsim reports them. Every event after SubscribeDeviceEvents returns
// is delivered. When camsim stops, removal of every interface known present is reported; when it
// comes back (polled), arrival of what is present then. Returns the subscription id (never 0).
uint64_t SubscribeDeviceEvents(DeviceEventCallback callback);
// After it returns the callback does not run any more (unless called from the callback itself).
// False for an unknown id.
bool UnsubscribeDeviceEvents(uint64_t id);

}  // namespace platform::device
