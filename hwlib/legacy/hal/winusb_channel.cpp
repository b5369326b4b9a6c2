// The command channel: the device's mutex, the open and close of the interface around each
// exchange, the packet of a command and the overlapped transfers with their limits.
#include <cstring>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/winusb_hal.h"

namespace {

constexpr const char* kUnit = "HAL_WinUsbHal";
// A caller queued behind another exchange gives up after this long and gets
// zantoCannotGetWinUsbMutex, although the holder may itself wait up to kAnswerWaitMs for its
// answer.
constexpr int kMutexWaitMs = 5000;
constexpr unsigned long kAnswerWaitMs = 20000;
// Matches m_deviceId, which has 256 bytes: 255 characters and the terminator.
constexpr size_t kDeviceIdMaxChars = 255;
constexpr int32_t kFirmwareErrorBase = 4000;
constexpr int32_t kLargestFirmwareError = 999;

// CreateFileW reports failure with INVALID_HANDLE_VALUE while a closed member is null, so both
// count as no handle.
bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The overlapped record of one transfer with its own auto-reset event.
struct Transfer {
  // The event starts unsignalled, and WaitForAsyncOperation waits on it rather than on the device
  // handle, which does not tell one transfer from another.
  Transfer() { overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  ~Transfer() {
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
  // The system keeps the address of the overlapped record while a transfer runs, and a copy would
  // close the same event twice; so the record stays where it was made.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  OVERLAPPED overlapped{};
};

}  // namespace

WinUsbHal::WinUsbHal(int cameraIndex) : DecliningHal(cameraIndex, kUnit) {}

WinUsbHal::~WinUsbHal() { m_mutex.Close(); }

void WinUsbHal::CameraLine(const std::string& text) const {
  ZantoLog(LogLevel_Debug, " [ZaC " + std::to_string(m_cameraIndex) + "] " + text);
}

TZANTO_STATUS WinUsbHal::UpdateDeviceId(const char* deviceId) {
  // strnlen looks at no more than 256 bytes: a 255-character id passes, and one with no terminator
  // in those bytes is refused.
  if (!deviceId || strnlen(deviceId, kDeviceIdMaxChars + 1) > kDeviceIdMaxChars) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  // The stored id names the mutex here and is what InitCamera later compares with each interface's
  // id.
  CopyBoundedText(m_deviceId, deviceId, sizeof(m_deviceId));
  // Creates the mutex, or opens it when another HAL or process made it (five attempts), and
  // closes the handle of an earlier id once the new one is bound.
  const TZANTO_STATUS status = m_mutex.UpdateId(m_deviceId);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}

// Opens the first interface of the bound id that can be fully set up; a match that fails is
// released and the walk goes on. The stream type plays no part. SendHWmonitorCommand calls this
// with the mutex held.
TZANTO_STATUS WinUsbHal::InitCamera(TStreamType) {
  if (m_opened) return zantoCameraAlreadyInitialized;
  bool taken = false;
  const bool listed =
      WalkCommandInterfaces([&](DWORD, HDEVINFO, const WCHAR* path, const std::string& id) {
        if (id != m_deviceId) return false;
        // WinUSB needs a handle opened with FILE_FLAG_OVERLAPPED, and the transfers below rely on
        // it to be abandoned at their time limit.
        m_device = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        // The failed value is turned into null because CloseCamera tests the member against null
        // only.
        if (!IsValid(m_device)) {
          m_device = nullptr;
          return false;
        }
        // The set-up pass, with time-outs and the drain, belongs to the first open of this object.
        // The flag is cleared before the attempt, so a failed pass is not repeated by a later
        // open.
        if (m_firstOpen) {
          m_firstOpen = false;
          if (!InitWinUsbPipe(true)) {
            ReleaseHandles();
            return false;
          }
        }
        if (!InitWinUsbPipe(false)) {
          ReleaseHandles();
          return false;
        }
        taken = true;
        return true;
      });
  if (!listed) {
    CameraLine(FormatBounded("WinUsbHal::InitCamera SetupDiGetClassDevs error: %d\n",
                             static_cast<int>(GetLastError())));
  }
  // `listed` only says that the device set could be made; `taken` says that an interface was
  // opened, and it alone decides the status.
  if (!taken) {
    CameraLine("deviceNum != 1");
    return zantoFailure;
  }
  m_opened = true;
  return zantoSuccess;
}

// The WinUSB handle goes before the file handle it was built on. Both members end up null, so a
// second call does nothing; InitCamera makes one after InitWinUsbPipe has already released on its
// own failure.
void WinUsbHal::ReleaseHandles() {
  if (m_winUsb) WinUsb_Free(m_winUsb);
  m_winUsb = nullptr;
  if (IsValid(m_device)) CloseHandle(m_device);
  m_device = nullptr;
}

bool WinUsbHal::InitWinUsbPipe(bool setUp) {
  if (!IsValid(m_device)) return false;
  // On the first open this runs twice over one device handle, so the interface handle of the
  // earlier pass is freed before a new one is made.
  if (m_winUsb) WinUsb_Free(m_winUsb);
  m_winUsb = nullptr;
  if (!WinUsb_Initialize(m_device, &m_winUsb)) {
    m_winUsb = nullptr;
    CameraLine(FormatBounded("WinUsbHal::Init WinUsb_Initialize failure , %d",
                             static_cast<int>(GetLastError())));
    ReleaseHandles();
    return false;
  }
  if (!QueryDeviceEndpoints()) {
    CameraLine(FormatBounded("WinUsbHal::Init QueryDeviceEndpoints failure , %d",
                             static_cast<int>(GetLastError())));
    ReleaseHandles();
    return false;
  }
  // Ordinary exchanges stop here, with the interface handle and the pipe ids fresh for this open.
  if (!setUp) return true;
  if (!SetPipeTimeOutPolicy(m_inPipe) || !SetPipeTimeOutPolicy(m_outPipe)) {
    CameraLine(FormatBounded("WinUsbHal::Init SetPipeTimeOutPolicy failure , %d",
                             static_cast<int>(GetLastError())));
    ReleaseHandles();
    return false;
  }
  // Drains an answer left on the IN pipe by an exchange cut short; the pipe time-out just set
  // ends the read when there is none.
  unsigned char drain[kAnswerReadBytes];
  unsigned long drained = 0;
  // The status is ignored, since an empty pipe ends in a failure that means nothing here. With
  // m_pipeTimeoutMs at 1000 that takes about a second, well inside the 20 s limit passed in.
  ReadPipeSync(drain, drained, kAnswerWaitMs);
  return true;
}

bool WinUsbHal::QueryDeviceEndpoints() {
  USB_INTERFACE_DESCRIPTOR descriptor{};
  if (!WinUsb_QueryInterfaceSettings(m_winUsb, 0, &descriptor)) return false;
  BOOL last = TRUE;
  for (UCHAR i = 0; i < descriptor.bNumEndpoints; ++i) {
    WINUSB_PIPE_INFORMATION pipe{};
    last = WinUsb_QueryPipe(m_winUsb, 0, i, &pipe);
    // Bit 0x80 of an endpoint address marks the IN direction: 0x81 goes to m_inPipe, 0x01 to
    // m_outPipe. Pipes that are not bulk are passed over, and of several in one direction the last
    // is kept.
    if (!last || pipe.PipeType != UsbdPipeTypeBulk) continue;
    (pipe.PipeId & 0x80 ? m_inPipe : m_outPipe) = pipe.PipeId;
  }
  return last != FALSE;
}

BOOL WinUsbHal::SetPipeTimeOutPolicy(UCHAR pipeId) {
  ULONG timeout = m_pipeTimeoutMs;
  const BOOL set =
      WinUsb_SetPipePolicy(m_winUsb, pipeId, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout);
  if (!set) {
    CameraLine(FormatBounded("WinUsbHal::SetPipeTimeOutPolicy WinUsb_SetPipePolicy failure , %d",
                             static_cast<int>(GetLastError())));
  }
  return set;
}

TZANTO_STATUS WinUsbHal::CloseCamera(TStreamType, bool) {
  // A close without an open is a failure status, not a crash; SendHWmonitorCommand meets this
  // after a failed InitCamera and ignores it.
  if (!m_opened) return zantoFailure;
  if (m_winUsb) WinUsb_Free(m_winUsb);
  m_winUsb = nullptr;
  if (m_device) {
    const BOOL closed = CloseHandle(m_device);
    m_device = nullptr;
    // The member and the flag are cleared even when the close fails, so the next exchange starts
    // with a new open.
    if (!closed) {
      m_opened = false;
      CameraLine("WinUsbHal::CloseCamera CloseHandleIfNotNullAndAssignNull failed");
      return zantoFailure;
    }
  }
  m_opened = false;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::SendHWmonitorCommand(TZANTOCommandDetails& details) {
  CameraLine("WinUsbHal::SendHWmonitorCommand start");
  // The lower limit also guarantees that the opcode at bytes 4 to 7 lies within the packet.
  if (details.packetSize < kCommandHeaderBytes || details.packetSize > kCommandPacketBytes) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  // The mutex comes before InitCamera because the handles, pipe ids and m_opened may be touched
  // only by its holder.
  if (m_mutex.Aquire(kMutexWaitMs) != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoCannotGetWinUsbMutex;
  }
  // Every return from here on must go through this: a plain return would leave the mutex held and
  // the interface open. The interface is closed before the mutex is released, so the next holder
  // finds it free.
  auto finish = [&](TZANTO_STATUS status) {
    CloseCamera(false);
    m_mutex.Release();
    if (status == zantoSuccess) {
      CameraLine("WinUsbHal::SendHWmonitorCommand end");
    } else {
      ZANTO_FAILURE_LINE(kUnit);
    }
    return status;
  };
  TZANTO_STATUS status = InitCamera();
  if (status != zantoSuccess) return finish(status);

  int32_t opcode;
  std::memcpy(&opcode, details.packet + 4, sizeof(opcode));
  ZantoLog(LogLevel_Debug, FormatBounded("WinUsbHal - WriteToPipe: op code = %x camera index %d",
                                         static_cast<unsigned>(opcode), m_cameraIndex));
  unsigned char answer[kAnswerReadBytes] = {};
  unsigned long answerSize = 0;
  status = WriteToPipe(details.packet, details.packetSize, answer, answerSize,
                       static_cast<unsigned long>(details.timeoutMs), details.sendOnly);
  if (status != zantoSuccess) return finish(status);
  // A send-only command has no answer, so the answer fields of `details` stay as the caller left
  // them.
  if (details.sendOnly) return finish(zantoSuccess);
  // The answer starts with the echoed opcode and the data follows. An answer of just the echo
  // passes with answerSize 0; a shorter one would make that size negative.
  if (answerSize < static_cast<unsigned long>(kAnswerEchoBytes)) return finish(zantoFailure);
  std::memcpy(&details.answerOpcode, answer, kAnswerEchoBytes);
  details.answerSize = static_cast<int32_t>(answerSize) - kAnswerEchoBytes;
  std::memcpy(details.answerData, answer + kAnswerEchoBytes, details.answerSize);
  return finish(zantoSuccess);
}

TZANTO_STATUS WinUsbHal::WriteToPipe(const unsigned char* packet, int size, unsigned char* answer,
                                     unsigned long& answerSize, unsigned long timeoutMs,
                                     bool sendOnly) {
  {
    // The inner scope closes the write's event before the read makes its own.
    Transfer transfer;
    ULONG written = 0;
    if (!WinUsb_WritePipe(m_winUsb, m_outPipe, const_cast<PUCHAR>(packet), static_cast<ULONG>(size),
                          &written, &transfer.overlapped)) {
      // ERROR_IO_PENDING means the write was queued and is still running; any other error means it
      // never started, and the pipe is reset for the next exchange.
      if (GetLastError() != ERROR_IO_PENDING) {
        WinUsb_ResetPipe(m_winUsb, m_outPipe);
        return zantoFailure;
      }
      DWORD done = 0;
      // Polls without waiting. If the write is still running this sets ERROR_IO_INCOMPLETE, which
      // WaitForAsyncOperation reads through GetLastError, so no call may come between the two.
      if (!GetOverlappedResult(m_device, &transfer.overlapped, &done, FALSE)) {
        unsigned long count = 0;
        const TZANTO_STATUS status =
            WaitForAsyncOperation(transfer.overlapped, count, timeoutMs, m_outPipe);
        if (status != zantoSuccess) return status;
      }
    }
  }
  if (sendOnly) return zantoSuccess;
  // The answer may take long (a hung control answers after 20 s), whatever the command's limit.
  return ReadPipeSync(answer, answerSize, kAnswerWaitMs);
}

TZANTO_STATUS WinUsbHal::ReadPipeSync(unsigned char* buffer, unsigned long& transferred,
                                      unsigned long waitMs) {
  // `buffer` must hold kAnswerReadBytes whatever the caller expects, since that is the size asked
  // of the pipe.
  buffer[0] = buffer[1] = 0;
  Transfer transfer;
  ULONG read = 0;
  if (WinUsb_ReadPipe(m_winUsb, m_inPipe, buffer, kAnswerReadBytes, &read, &transfer.overlapped)) {
    transferred = read;
    return zantoSuccess;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    DWORD done = 0;
    if (GetOverlappedResult(m_device, &transfer.overlapped, &done, FALSE)) {
      transferred = done;
      return zantoSuccess;
    }
    return WaitForAsyncOperation(transfer.overlapped, transferred, waitMs, m_inPipe);
  }
  // The read never started, so there is nothing to wait for; `transferred` keeps the caller's
  // value, 0 in both callers.
  WinUsb_ResetPipe(m_winUsb, m_inPipe);
  CameraLine("WinUsb_ReadPipe failure  - ERROR_SEM_TIMEOUT");
  return zantoFailure;
}

TZANTO_STATUS WinUsbHal::WaitForAsyncOperation(OVERLAPPED& overlapped, unsigned long& transferred,
                                               unsigned long waitMs, UCHAR pipeId) {
  // Read first, before the log calls below can change it: the caller's failed poll left its reason
  // here.
  const DWORD error = GetLastError();
  if (error != ERROR_IO_INCOMPLETE && error != ERROR_IO_PENDING) {
    transferred = 0;
    WinUsb_ResetPipe(m_winUsb, pipeId);
    CameraLine("WinUsb_ReadPipe failure  - ERROR_SEM_TIMEOUT");
    return zantoFailure;
  }
  CameraLine("Start waiting for WinUsb...");
  if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0) {
    CameraLine("Finished waiting for WinUsb.");
    DWORD done = 0;
    // The event is also signalled when a transfer ends in an error, such as an expired pipe
    // time-out, so the result still has to be asked for.
    if (GetOverlappedResult(m_device, &overlapped, &done, FALSE)) {
      transferred = done;
      return zantoSuccess;
    }
    transferred = 0;
    return zantoFailure;
  }
  // The record and the buffer must outlive the transfer: abort it and wait until it has ended
  // before they go.
  transferred = 0;
  WinUsb_AbortPipe(m_winUsb, pipeId);
  DWORD ignored = 0;
  // TRUE waits without a limit; the abort just before is what makes the transfer end.
  GetOverlappedResult(m_device, &overlapped, &ignored, TRUE);
  WinUsb_ResetPipe(m_winUsb, pipeId);
  CameraLine("WinUsb_ReadPipe failure");
  return zantoFailure;
}

TZANTO_STATUS WinUsbHal::EchoStatus(int32_t answerOpcode, int32_t opcode) {
  // Opcode 0x13B is echoed as 0x3B. An echo lies in 0 to 255, so it cannot be mistaken for a
  // negative firmware error.
  if (answerOpcode == (opcode & 0xFF)) return zantoSuccess;
  if (answerOpcode < 0 && answerOpcode >= -kLargestFirmwareError) {
    // Answer -5 gives 4000 - (-5) = 4005; -1000 is out of range and falls through to zantoFailure.
    return static_cast<TZANTO_STATUS>(kFirmwareErrorBase - answerOpcode);
  }
  return zantoFailure;
}

TZANTO_STATUS WinUsbHal::PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) {
  // `data` has 1000 bytes, but the packet has room for 979 after its 24-byte header.
  if (command.dataSize < 0 || command.dataSize > kCommandMaxDataBytes) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  TZANTOCommandDetails details{};
  details.sendOnly = command.sendOnly;
  details.timeoutMs = command.timeoutMs;
  // The length leaves out the first four bytes, itself and the magic: 20 for a command without
  // data, and 30 for 10 data bytes, whose packet is 34 bytes long.
  const uint16_t length = static_cast<uint16_t>(kCommandHeaderBytes - 4 + command.dataSize);
  const int32_t words[5] = {command.opcode, command.param1, command.param2, command.param3,
                            command.param4};
  std::memcpy(details.packet, &length, sizeof(length));
  std::memcpy(details.packet + 2, &kCommandMagic, sizeof(kCommandMagic));
  // The five words fill bytes 4 to 23, so the data begins right at the end of the header.
  std::memcpy(details.packet + 4, words, sizeof(words));
  std::memcpy(details.packet + kCommandHeaderBytes, command.data, command.dataSize);
  details.packetSize = kCommandHeaderBytes + command.dataSize;

  TZANTO_STATUS status = SendHWmonitorCommand(details);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  // With no echo to check, success here means only that the packet was written.
  if (command.sendOnly) return zantoSuccess;
  // The answer is handed over before its opcode is judged, so after a firmware error the caller
  // can still read what came back.
  command.answerOpcode = details.answerOpcode;
  command.answerSize = details.answerSize;
  std::memcpy(command.answerData, details.answerData, details.answerSize);
  status = EchoStatus(details.answerOpcode, command.opcode);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}
