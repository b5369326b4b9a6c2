/*
 * Answers the WinUSB API by turning calls into requests on a connection to camsim. A file opener
 * registered at start-up makes a DeviceFile for a USB device path, and WinUsb_Initialize puts an
 * interface handle on top of it. Reads and writes enter the device's transfer table, go out as
 * asynchronous requests and end through the reply, an abort or the time-out thread. Whichever
 * removes the table entry under the device mutex completes the OVERLAPPED record, so a record
 * completes once. Synchronous calls take the same path and wait on a local record.
 */
#include "platform/winusb/winusb.h"

#include "platform/device/client.h"
#include "platform/winusb/device.h"
#include "platform/winusb/winusb_control.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

namespace platform::winusb {

namespace dev = platform::device;

namespace {

// The handle CreateFileW gives for a device interface. Transfers in flight are kept here, keyed
// by a local id; a transfer's buffer and OVERLAPPED record are written only with `mutex` held
// and only while the transfer is in `transfers`, so once a transfer was aborted, timed out or
// closed, nothing touches the caller's memory again.
class DeviceFile : public platform::KernelObject, public std::enable_shared_from_this<DeviceFile> {
 public:
  DeviceFile(std::shared_ptr<OpenedInterface> opened, bool overlapped)
      : opened_(std::move(opened)), overlapped_(overlapped) {}
  // The watchdog thread uses a plain `this`, so it must be joined before the members go. After
  // OnLastHandleClosed has run, this second stop finds nothing to join.
  ~DeviceFile() override { StopWatchdog(); }

  // Transfers are aborted while the connection is still open, since ending one may send a cancel
  // request over it. Interface handles can keep this object alive after the close.
  void OnLastHandleClosed() override {
    AbortWhere([](const Transfer&) { return true; }, ERROR_OPERATION_ABORTED);
    StopWatchdog();
    opened_->connection->Close();
  }

  const std::shared_ptr<OpenedInterface>& opened() const { return opened_; }
  bool overlapped() const { return overlapped_; }

  // Bit 7 of a USB endpoint address is the direction, set for IN. So 0x81 passes only with `in`
  // true and 0x01 only with `in` false.
  bool HasEndpoint(UCHAR pipe, bool in) const {
    return std::any_of(opened_->endpoints.begin(), opened_->endpoints.end(), [&](auto& e) {
      return e.address == pipe && ((e.address & 0x80) != 0) == in;
    });
  }
  // Pipe 0 is the default control pipe; it is accepted without an endpoint record.
  bool HasPipe(UCHAR pipe) const {
    return pipe == 0 || std::any_of(opened_->endpoints.begin(), opened_->endpoints.end(),
                                    [&](auto& e) { return e.address == pipe; });
  }

  // Start reads the value when a transfer begins, so a change leaves transfers in flight as they
  // are. 0 means no time-out.
  void SetTimeout(UCHAR pipe, ULONG ms) {
    std::lock_guard lock(mutex_);
    timeouts_[pipe] = ms;
  }

  // Starts a transfer; the record completes through CompleteOverlapped.
  // `owner` is the interface handle the transfer was issued on.
  void Start(const void* owner, UCHAR pipe, bool read, PUCHAR buffer, ULONG length,
             OVERLAPPED* ov) {
    // The record is begun before the transfer enters the table: from then on an abort or time-out
    // may complete it, and beginning it later could undo that completion.
    dev::BeginOverlapped(ov);
    uint64_t id;
    {
      std::lock_guard lock(mutex_);
      // The reply finds its transfer by this id, not by the OVERLAPPED address, so a late reply
      // cannot be mistaken for a newer transfer that reuses the same record.
      id = nextId_++;
      Transfer t;
      t.pipe = pipe;
      t.read = read;
      t.buffer = buffer;
      t.capacity = length;
      t.ov = ov;
      t.owner = owner;
      auto it = timeouts_.find(pipe);
      if (it != timeouts_.end() && it->second > 0) {
        t.deadline.emplace(platform::Deadline::FromMs(it->second));
        // The thread starts with the first transfer that has a time-out. It needs mutex_, so it
        // first looks at the table after this block, when the entry is in place.
        EnsureWatchdog();
      }
      transfers_.emplace(id, t);
      // The watchdog may be asleep for a later deadline, or with none at all. If it sleeps for
      // 5000 ms and this transfer has 100 ms, it must wake to work out a shorter wait.
      watch_.NotifyAll();
    }
    dev::WireWriter w;
    w.U8(pipe);
    if (read) {
      w.U32(length);
    } else {
      w.Bytes(std::span<const uint8_t>(buffer, buffer ? length : 0));
    }
    // A weak reference keeps a pending request from holding the device alive; a reply that arrives
    // after its destruction is dropped.
    std::weak_ptr<DeviceFile> weak = weak_from_this();
    // mutex_ is free during the send, because Finish takes it and the reply may arrive before
    // CallAsync has returned.
    uint32_t seq = opened_->connection->CallAsync(read ? dev::Op::ReadPipe : dev::Op::WritePipe,
                                                  w.data(), [weak, id](dev::Reply&& r) {
                                                    if (auto self = weak.lock())
                                                      self->Finish(id, std::move(r));
                                                  });
    // The reply, an abort or a time-out may have removed the entry during the send. If it is still
    // there, the sequence number is stored so that a later abort can cancel the request. If it was
    // ended while seq was 0, EndLocked had nothing to cancel, and that is made up for here.
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    if (it != transfers_.end()) {
      it->second.seq = seq;
    } else if (seq != 0 && opened_->connection->Forget(seq)) {
      // Ended (aborted, closed) while it was being sent: camsim must drop it too.
      dev::WireWriter w;
      w.U32(seq);
      opened_->connection->CallAsync(dev::Op::CancelTransfer, w.data(), [](dev::Reply&&) {});
    }
  }

  // Ends the pipe's transfers with ERROR_OPERATION_ABORTED, then tells camsim.
  void AbortPipe(UCHAR pipe) {
    AbortWhere([pipe](const Transfer& t) { return t.pipe == pipe; }, ERROR_OPERATION_ABORTED);
  }

  // A freed interface handle takes its transfers with it: none writes into its records later.
  void AbortOwnedBy(const void* owner) {
    AbortWhere([owner](const Transfer& t) { return t.owner == owner; }, ERROR_OPERATION_ABORTED);
  }

 private:
  // One transfer in flight. `buffer` and `ov` belong to the caller and must stay valid until the
  // record completes; `owner` is compared, not dereferenced.
  struct Transfer {
    UCHAR pipe = 0;
    bool read = false;
    PUCHAR buffer = nullptr;
    ULONG capacity = 0;
    OVERLAPPED* ov = nullptr;
    const void* owner = nullptr;
    uint32_t seq = 0;  // of the connection's request; 0 until sent
    // Set for a pipe with a time-out; a clock installed meanwhile takes over the time left.
    std::optional<platform::Deadline> deadline;
  };

  void Finish(uint64_t id, dev::Reply&& r) {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;  // aborted, timed out or closed meanwhile
    // Copied because the erase destroys the entry. The mutex stays held through the copy into the
    // buffer and the completion, so an abort that returns has no write still running behind it.
    Transfer t = it->second;
    transfers_.erase(it);
    DWORD count = 0;
    dev::WireReader rd(r.body);
    if (t.read) {
      auto data = rd.Block();
      if (r.status == 0 && rd.ok()) {
        // An answer is cut to the caller's buffer: 64 bytes for a capacity of 16 copies 16 and
        // reports 16.
        count = static_cast<DWORD>(std::min<size_t>(data.size(), t.capacity));
        if (count) std::memcpy(t.buffer, data.data(), count);
      }
    } else {
      count = rd.U32();
    }
    // The status from camsim comes first. A success whose body cannot be parsed becomes
    // ERROR_GEN_FAILURE, and any error reports a count of 0.
    DWORD error = r.status;
    if (error == 0 && !rd.ok()) error = ERROR_GEN_FAILURE;
    dev::CompleteOverlapped(t.ov, error, error == 0 ? count : 0);
  }

  // Ends every transfer that `pred` selects in one pass under the mutex. erase returns the next
  // entry, so the iterator stays valid.
  template <class Pred>
  void AbortWhere(Pred pred, DWORD error) {
    std::lock_guard lock(mutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (pred(it->second)) {
        EndLocked(it->second, error);
        it = transfers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Ends a transfer that camsim has not answered. camsim is told to drop the request first, so
  // that by the time the caller sees the record complete, a following request of the caller
  // cannot be overtaken by the cancellation (an answer that comes later stays on the pipe for the
  // next read, as on the device).
  void EndLocked(Transfer& t, DWORD error) {
    // With seq still 0 the request number is not known yet; Start sees the missing entry after its
    // send and does the cancelling.
    if (t.seq != 0 && opened_->connection->Forget(t.seq)) {
      dev::WireWriter w;
      w.U32(t.seq);
      opened_->connection->CallAsync(dev::Op::CancelTransfer, w.data(), [](dev::Reply&&) {});
    }
    dev::CompleteOverlapped(t.ov, error, 0);
  }

  // Called with mutex_ held, which keeps two transfers from both starting a thread.
  void EnsureWatchdog() {
    if (watchdog_.joinable()) return;
    watchdog_ = std::thread([this] { Watch(); });
  }

  void StopWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      watch_.NotifyAll();
    }
    // Joined after the lock is released: Watch needs mutex_ to leave its wait and see stopping_.
    if (watchdog_.joinable()) watchdog_.join();
  }

  // Ends transfers whose pipe time-out passed, on the platform clock.
  void Watch() {
    // The lock is held except inside the waits. Each pass ends the expired transfers and finds the
    // shortest time left among the others; without any deadline it sleeps until notified.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      platform::Nanoseconds next{0};
      bool any = false;
      for (auto it = transfers_.begin(); it != transfers_.end();) {
        platform::Nanoseconds left{0};
        if (it->second.deadline && !it->second.deadline->Left(&left)) {
          EndLocked(it->second, ERROR_SEM_TIMEOUT);
          it = transfers_.erase(it);
          continue;
        }
        if (it->second.deadline && (!any || left < next)) {
          next = left;
          any = true;
        }
        ++it;
      }
      if (any) {
        // Whole milliseconds, rounded up: the loop re-reads the clock after every wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next).count();
        // With 300.2 ms and 50.4 ms left, the wait is 51 ms. Rounding down would wake the loop
        // before the deadline, and the minimum of 1 rules out a wait of zero.
        watch_.WaitForMs(lock, static_cast<uint64_t>(std::max<int64_t>(left, 1)));
      } else {
        watch_.Wait(lock);
      }
    }
  }

  const std::shared_ptr<OpenedInterface> opened_;
  const bool overlapped_;
  std::mutex mutex_;  // guards everything below; held while a transfer's memory is written
  // Signalled when a transfer is added and when the watchdog has to stop.
  platform::ClockCondition watch_;
  std::map<uint64_t, Transfer> transfers_;
  std::map<UCHAR, ULONG> timeouts_;
  uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::thread watchdog_;
};

// Handles of WinUsb_Initialize.
struct InterfaceHandle {
  // A strong reference: the device object outlives the closing of its file handle for as long as
  // an interface handle exists.
  std::shared_ptr<DeviceFile> device;
};
std::mutex g_handlesMutex;
// The live interface handles. A caller's pointer is looked up here before it is dereferenced, so a
// freed or foreign value that is not in the set is refused without reading its memory.
std::set<InterfaceHandle*> g_handles;

std::shared_ptr<DeviceFile> DeviceOf(WINUSB_INTERFACE_HANDLE h) {
  std::lock_guard lock(g_handlesMutex);
  auto it = g_handles.find(static_cast<InterfaceHandle*>(h));
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The copied reference keeps the device alive for the caller even if another thread frees the
  // interface handle right after.
  return (*it)->device;
}

// Compares the prefix without regard to ASCII case, so `\\?\USB#` matches too. Lowering one side
// is enough because kPrefix is already lower case.
bool IsUsbDevicePath(std::u16string_view name) {
  static constexpr std::u16string_view kPrefix = u"\\\\?\\usb#";
  if (name.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// The result tells whether the name belongs to this opener, not whether the open worked. False
// leaves `out` alone; true with INVALID_HANDLE_VALUE is a failed open whose cause is in the last
// error.
bool OpenUsbDevice(std::u16string_view name, DWORD access, DWORD flags, HANDLE* out) {
  (void)access;
  if (!IsUsbDevicePath(name)) return false;
  *out = INVALID_HANDLE_VALUE;
  uint32_t error = 0;
  auto conn = dev::Connection::Open(&error);
  if (!conn) {
    SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
    return true;
  }
  dev::WireWriter w;
  w.Str(platform::Utf16ToUtf8(name));
  dev::Reply r = conn->Call(dev::Op::Open, w.data());
  if (r.status != 0) {
    conn->Close();
    SetLastError(r.status);
    return true;
  }
  auto opened = std::make_shared<OpenedInterface>();
  opened->connection = conn;
  dev::WireReader rd(r.body);
  opened->interfaceNumber = rd.I32();
  // Read only to move on to the endpoint count behind it.
  rd.U8();  // alternate settings
  uint32_t n = rd.U32();
  // rd.ok() stops the loop when the body runs out, whatever count it claims; the open then fails
  // instead of keeping a partial list.
  for (uint32_t i = 0; i < n && rd.ok(); ++i) opened->endpoints.push_back(rd.Endpoint());
  if (!rd.ok()) {
    conn->Close();
    SetLastError(ERROR_GEN_FAILURE);
    return true;
  }
  // The overlapped flag is only remembered here; WinUsb_Initialize is what refuses a file opened
  // without it.
  auto file = std::make_shared<DeviceFile>(opened, (flags & FILE_FLAG_OVERLAPPED) != 0);
  *out = platform::RegisterHandle(file);
  return true;
}

// Its initializer exists for the side effect: it registers the opener during static
// initialization.
const bool g_registered = [] {
  dev::RegisterFileOpener(OpenUsbDevice);
  return true;
}();

// A transfer on one interface handle, with or without OVERLAPPED record.
BOOL Transfer(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer, ULONG length,
              PULONG transferred, LPOVERLAPPED ov, bool read) {
  auto device = DeviceOf(h);
  if (!device) return FALSE;
  // A null buffer is allowed for a zero-length transfer. The pipe's direction must match the call,
  // so reading from an OUT pipe is an invalid parameter.
  if ((buffer == nullptr && length > 0) || !device->HasEndpoint(pipe, read)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (transferred) *transferred = 0;
  if (ov) {
    // The caller gets FALSE with ERROR_IO_PENDING even if the transfer has already ended; the
    // outcome is in the record. The error is set after Start so that nothing done there can
    // replace it.
    device->Start(h, pipe, read, buffer, length, ov);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // The record lives on this stack frame, so the call must wait until the transfer has ended.
  // Without a pipe time-out that lasts until a reply, an abort or a close.
  OVERLAPPED local{};
  device->Start(h, pipe, read, buffer, length, &local);
  DWORD count = 0;
  BOOL ok = GetOverlappedResult(nullptr, &local, &count, TRUE);
  if (transferred) *transferred = count;
  return ok;
}

BOOL SimpleRequest(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, dev::Op op) {
  auto device = DeviceOf(h);
  if (!device) return FALSE;
  // HasPipe accepts pipe 0, which these requests do not take, hence the separate test.
  if (!device->HasPipe(pipe) || pipe == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Local transfers end first, so their callers are released without waiting for camsim's answer
  // to the request below.
  if (op == dev::Op::AbortPipe) device->AbortPipe(pipe);
  dev::WireWriter w;
  w.U8(pipe);
  dev::Reply r = device->opened()->connection->Call(op, w.data());
  if (r.status != 0) {
    SetLastError(r.status);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::shared_ptr<const OpenedInterface> InterfaceOf(WINUSB_INTERFACE_HANDLE handle) {
  auto device = DeviceOf(handle);
  return device ? device->opened() : nullptr;
}

}  // namespace platform::winusb

using platform::winusb::DeviceOf;
using platform::winusb::InterfaceHandle;

BOOL WinUsb_Initialize(HANDLE deviceHandle, PWINUSB_INTERFACE_HANDLE interfaceHandle) {
  auto device = platform::LookupHandleAs<platform::winusb::DeviceFile>(deviceHandle);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (interfaceHandle == nullptr || !device->overlapped()) {
    // WinUSB needs the device opened for overlapped I/O.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The set entry stands for ownership of this object until WinUsb_Free deletes it. Several
  // interface handles may share one device, each with its own transfers.
  auto* h = new InterfaceHandle{device};
  {
    std::lock_guard lock(platform::winusb::g_handlesMutex);
    platform::winusb::g_handles.insert(h);
  }
  *interfaceHandle = h;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
  InterfaceHandle* h = static_cast<InterfaceHandle*>(interfaceHandle);
  {
    std::lock_guard lock(platform::winusb::g_handlesMutex);
    // The erase decides who deletes: of two threads freeing the same handle, one gets 1 and goes
    // on, the other gets ERROR_INVALID_HANDLE.
    if (platform::winusb::g_handles.erase(h) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // `h` must still exist here, as its address is the owner key and it holds the device. Transfers
  // issued on other handles of the device carry on.
  h->device->AbortOwnedBy(h);
  delete h;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR alternateSetting,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor) {
  auto device = DeviceOf(interfaceHandle);
  if (!device) return FALSE;
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Setting 0 is the only one offered; ERROR_NO_MORE_ITEMS lets a caller that counts upwards stop.
  if (alternateSetting != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const auto& opened = *device->opened();
  // A whole device (the camera in DFU mode) describes its interface in its configuration.
  if (opened.interfaceNumber < 0 &&
      platform::winusb::InterfaceDescriptorFromConfiguration(interfaceHandle, descriptor)) {
    return TRUE;
  }
  // Built from the open reply. This is also the fallback when a whole device's configuration gives
  // no interface; its negative number then becomes 0.
  descriptor->bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
  descriptor->bDescriptorType = 4;  // interface
  descriptor->bInterfaceNumber =
      static_cast<UCHAR>(opened.interfaceNumber < 0 ? 0 : opened.interfaceNumber);
  descriptor->bAlternateSetting = 0;
  descriptor->bNumEndpoints = static_cast<UCHAR>(opened.endpoints.size());
  descriptor->bInterfaceClass = 0xFF;  // vendor specific
  descriptor->bInterfaceSubClass = 0;
  descriptor->bInterfaceProtocol = 0;
  descriptor->iInterface = 0;
  return TRUE;
}

BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR alternateSetting,
                      UCHAR pipeIndex, PWINUSB_PIPE_INFORMATION pipeInformation) {
  auto device = DeviceOf(interfaceHandle);
  if (!device) return FALSE;
  if (pipeInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& endpoints = device->opened()->endpoints;
  // The index follows the order of the open reply. With two endpoints, 0 and 1 are valid and 2
  // ends the enumeration.
  if (alternateSetting != 0 || pipeIndex >= endpoints.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const auto& e = endpoints[pipeIndex];
  pipeInformation->PipeType = static_cast<USBD_PIPE_TYPE>(e.type);
  pipeInformation->PipeId = e.address;
  pipeInformation->MaximumPacketSize = e.maxPacketSize;
  pipeInformation->Interval = e.interval;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, ULONG policyType,
                          ULONG valueLength, PVOID value) {
  auto device = DeviceOf(interfaceHandle);
  if (!device) return FALSE;
  if (!device->HasPipe(pipeId) || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (policyType) {
    case PIPE_TRANSFER_TIMEOUT: {
      // A wrong size leaves the switch and ends in the shared ERROR_INVALID_PARAMETER return.
      if (valueLength != sizeof(ULONG)) break;
      ULONG ms = 0;
      // Copied bytewise because the caller's pointer need not be aligned for a ULONG.
      std::memcpy(&ms, value, sizeof(ms));
      device->SetTimeout(pipeId, ms);
      return TRUE;
    }
    case SHORT_PACKET_TERMINATE:
    case AUTO_CLEAR_STALL:
    case IGNORE_SHORT_PACKETS:
    case ALLOW_PARTIAL_READS:
    case AUTO_FLUSH:
    case RAW_IO:
    case RESET_PIPE_ON_RESUME:
      // Accepted; the simulated pipes behave the same either way.
      if (valueLength != sizeof(UCHAR)) break;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId) {
  return platform::winusb::SimpleRequest(interfaceHandle, pipeId, platform::device::Op::ResetPipe);
}

BOOL WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId) {
  return platform::winusb::SimpleRequest(interfaceHandle, pipeId, platform::device::Op::AbortPipe);
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                      ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped) {
  return platform::winusb::Transfer(interfaceHandle, pipeId, buffer, bufferLength,
                                    lengthTransferred, overlapped, false);
}

BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                     ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped) {
  return platform::winusb::Transfer(interfaceHandle, pipeId, buffer, bufferLength,
                                    lengthTransferred, overlapped, true);
}
