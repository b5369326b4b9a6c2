// The command channel: packet building, the open/close cycle of the hardware-monitor interface and
// the overlapped pipe I/O with its time-outs.
#include "hwlib/hal/command/winusb_hal.h"

#include <cstring>
#include <sstream>

#include "hwlib/base/log_service.h"
#include "hwlib/base/scope_exit_action.h"

using namespace Zanto;

namespace {

// Turns a command into a packet, sends it over the camera's bulk pipes and unpacks the answer.
// PerfomAndSendHWmonitorCommand builds the packet and checks the echoed opcode; between the two,
// SendHWmonitorCommand takes the mutex, opens the interface, runs the transfer and closes
// everything again. The device and interface handles are thus open only while the mutex is held,
// whereas the pipe ids and the first-open flag last from one command to the next. Transfers are
// overlapped, and each must have ended before its event and record go away.
constexpr int kMutexWaitMs = 5000;
constexpr unsigned long kReadWaitMs = 20000;

bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// An event and the OVERLAPPED record that carries it, for one transfer.
struct Transfer {
  Transfer() {
    std::memset(&overlapped, 0, sizeof(overlapped));
    // An auto-reset event that starts unsignalled, so a wait on it cannot end on a leftover signal
    // from an earlier transfer.
    overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~Transfer() {
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  OVERLAPPED overlapped;
};

}  // namespace

WinUsbHal::WinUsbHal(int cameraIndex, CameraContext* camera, DepthFormatSource* depthFormat)
    : m_cameraIndex(cameraIndex), m_camera(camera), m_depthFormat(depthFormat) {}

// Only the mutex is left to close, since SendHWmonitorCommand closes the device and interface
// handles before it returns.
WinUsbHal::~WinUsbHal() { m_mutex.Close(); }

TZANTO_STATUS BuildCommandDetails(const TZANTOCommandParameters& command,
                                  TZANTOCommandDetails& details) {
  // Must come before the copy below, which trusts dataSize as its length; it also rejects negative
  // sizes.
  if (command.dataSize < 0 || command.dataSize > kCommandMaxDataBytes) {
    ZLOG_ERROR("Command data size " << command.dataSize << " is outside 0.." << kCommandMaxDataBytes
                                    << " bytes");
    return zantoFailure;
  }
  // Clears the answer fields as well, so answerSize enters the transfer as 0.
  std::memset(&details, 0, sizeof(details));
  details.sendOnly = command.sendOnly;
  // The length field leaves out the first four bytes, which hold the length itself and the magic.
  // With 8 data bytes it is kCommandHeaderBytes + 4, while packetSize is kCommandHeaderBytes + 8.
  const uint16_t length = static_cast<uint16_t>(kCommandHeaderBytes - 4 + command.dataSize);
  const int32_t words[5] = {command.opcode, command.param1, command.param2, command.param3,
                            command.param4};
  std::memcpy(details.packet, &length, 2);
  std::memcpy(details.packet + 2, &kCommandMagic, 2);
  std::memcpy(details.packet + 4, words, sizeof(words));
  if (command.dataSize != 0) {
    std::memcpy(details.packet + kCommandHeaderBytes, command.data, command.dataSize);
  }
  details.packetSize = kCommandHeaderBytes + command.dataSize;
  details.timeoutMs = command.timeoutMs;
  return zantoSuccess;
}

TZANTO_STATUS EchoStatus(int32_t echo, int32_t opcode) {
  // The firmware echoes only the low byte: opcode 0x1A2 is confirmed by 0xA2. That byte is 0 to
  // 255, so a negative echo can never match.
  if (echo == (opcode & 0xFF)) return zantoSuccess;
  // A refusal -k is firmware error k; any other echo that does not match is a plain failure, so
  // that no mismatch ever reads as success or as a warning.
  if (echo < 0 && echo >= -999) return static_cast<TZANTO_STATUS>(4000 - echo);
  return zantoFailure;
}

TZANTO_STATUS WinUsbHal::PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) {
  TZANTOCommandDetails details;
  TZANTO_STATUS status = BuildCommandDetails(command, details);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  status = SendHWmonitorCommand(details);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Without an answer there is no echo to check, so the command's answer fields keep their earlier
  // values.
  if (command.sendOnly) return zantoSuccess;

  int32_t echo = 0;
  std::memcpy(&echo, details.answerOpcode, 4);
  // Stored before the check, so the caller can see the echo of a refused command; the answer data
  // and size are handed over only after a match.
  command.answerOpcode = echo;
  status = EchoStatus(echo, command.opcode);
  if (status != zantoSuccess) {
    ZLOG_ERROR("Received OpCode different that sent one. Received Opcode:"
               << echo << " , Sent OpCode:" << (command.opcode & 0xFF));
    ZLOG_RETURNING(status);
    return status;
  }
  std::memcpy(command.answerData, details.answerData, details.answerSize);
  command.answerSize = details.answerSize;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::SendHWmonitorCommand(TZANTOCommandDetails& details) {
  ZLOG_DEBUG("WinUsbHal::SendHWmonitorCommand start");
  if (details.packetSize < 0 || details.packetSize > kCommandPacketBytes) {
    ZLOG_ERROR("Command packet size " << details.packetSize << " is outside 0.."
                                      << kCommandPacketBytes << " bytes");
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // Serialises the whole open, transfer and close cycle. The clean-up is set up only after this
  // succeeds, so a mutex that was not obtained is never released.
  TZANTO_STATUS status = m_mutex.Aquire(kMutexWaitMs);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Runs on every return below. Closing comes before the release, so that the next holder of the
  // mutex does not meet handles still open here.
  ScopeExitAction closeAndRelease([this] {
    CloseWinUsb();
    m_mutex.Release();
  });

  status = ReopenWinUsb();
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }

  int32_t opcode = 0;
  std::memcpy(&opcode, details.packet + 4, 4);
  if (opcode == HWmonitor_GetFWLogs) {
    ZLOG_DEBUG("Fetching FW logs for Camera " << m_cameraIndex);
  } else {
    std::ostringstream line;
    line << "WinUsbHal - WriteToPipe: OpCode = " << static_cast<HWmonitorCommands>(opcode) << "("
         << std::hex << opcode << "), Camera " << m_cameraIndex;
    ZLOG_INFO(line.str());
  }

  unsigned char answer[kAnswerReadBytes];
  std::memset(answer, 0, sizeof(answer));
  // For a send-only command WriteToPipe leaves this count alone and DecodeAnswer writes it back,
  // so answerSize is unchanged unless it was negative.
  unsigned long count = details.answerSize < 0 ? 0 : static_cast<unsigned long>(details.answerSize);
  status = WriteToPipe(details.packet, details.packetSize, answer, count,
                       static_cast<unsigned long>(details.timeoutMs), details.sendOnly);
  if (status != zantoSuccess) {
    ZLOG_WARN("WriteToPipe returned " << status << " during SendHWmonitorCommand!");
    return status;
  }
  status = DecodeAnswer(answer, count, details);
  ZLOG_DEBUG("WinUsbHal::SendHWmonitorCommand end");
  return status;
}

TZANTO_STATUS DecodeAnswer(const unsigned char* answer, unsigned long count,
                           TZANTOCommandDetails& details) {
  if (details.sendOnly) {
    details.answerSize = static_cast<int32_t>(count);
    return zantoSuccess;
  }
  // Checked before any copy, because count sets how many bytes are taken from the answer buffer.
  if (count > static_cast<unsigned long>(kAnswerReadBytes)) {
    ZLOG_ERROR("Recieved " << count << " bytes from FW, more than the " << kAnswerReadBytes
                           << " bytes read");
    return zantoFailure;
  }
  // Holds the raw count for the moment, so after a too short answer the caller sees how many bytes
  // came. On success the echo is taken off below.
  details.answerSize = static_cast<int32_t>(count);
  if (count < kAnswerEchoBytes) {
    ZLOG_ERROR("Recieved " << count << " bytes from FW, when expecting at least "
                           << kAnswerEchoBytes << " bytes for the opcode!");
    return zantoFailure;
  }
  details.answerSize = static_cast<int32_t>(count - kAnswerEchoBytes);
  std::memcpy(details.answerOpcode, answer, kAnswerEchoBytes);
  std::memcpy(details.answerData, answer + kAnswerEchoBytes, details.answerSize);
  return zantoSuccess;
}

// Walks the hardware-monitor interfaces, opens the one whose key equals m_deviceId and prepares
// its pipes. Expects the mutex to be held and the previous handles to be closed.
TZANTO_STATUS WinUsbHal::ReopenWinUsb() {
  ZLOG_DEBUG("WinUsb-InitCamera is called");
  ZantoTools* tools = ZantoTools::GetInstance();
  if (tools == nullptr) return zantoFailure;
  return ForeachWinUsbDevice(
      std::vector<GUID>{kHardwareMonitorInterfaceGuid},
      [this, tools](int, HDEVINFO, const WCHAR* path) {
        std::string key;
        Device device;
        if (!tools->isZanto_VID_PID(path) || !tools->parseDeviceID(path, &key, &device) ||
            key != m_deviceId) {
          return WinUsbEnumerationAction::Continue;
        }
        // One interface per camera carries the key; never open a second over the first.
        if (IsValid(m_deviceHandle)) return WinUsbEnumerationAction::Continue;

        // FILE_FLAG_OVERLAPPED is required by WinUSB and lets the transfers below be waited for
        // with a time-out.
        HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        // Covers every failure exit after the open. If the open itself failed there is no handle
        // yet, and closing nothing is harmless.
        ScopeExitAction closeOnFailure([this] { CloseWinUsb(); });
        if (handle == INVALID_HANDLE_VALUE) {
          ZLOG_WARN("CreateFile on " << platform::Utf16ToUtf8(path) << " returned INVALID_HANDLE!");
          return WinUsbEnumerationAction::BreakWithError;
        }
        m_deviceHandle = handle;
        if (m_firstOpen) {
          if (InitWinUsbPipe(true) == 0) return WinUsbEnumerationAction::BreakWithError;
          // Cleared only after the pass with policies has succeeded, so a failed first open
          // repeats that pass with the next command.
          m_firstOpen = false;
        }
        if (InitWinUsbPipe(false) == 0) return WinUsbEnumerationAction::BreakWithError;
        closeOnFailure.Cancel();
        return WinUsbEnumerationAction::Continue;
      });
}

// Attaches WinUSB to the open device handle and finds the bulk pipes; non-zero means success. On a
// failure after the null check it closes the device handle too, so the caller cannot go on with
// it.
int WinUsbHal::InitWinUsbPipe(bool setPolicies) {
  // The handle of an earlier pass on this device handle is freed, not dropped.
  if (IsValid(m_interfaceHandle)) WinUsb_Free(m_interfaceHandle);
  m_interfaceHandle = nullptr;
  if (m_deviceHandle == nullptr) {
    ZLOG_WARN("m_WinUsbHandle == null");
    return 0;
  }
  if (!WinUsb_Initialize(m_deviceHandle, &m_interfaceHandle)) {
    ZLOG_WARN("WinUsbHal::Init WinUsb_Initialize failure, LastError=" << GetLastError());
    // Nulled first, so that CloseWinUsb does not free a handle that was never created.
    m_interfaceHandle = nullptr;
    CloseWinUsb();
    return 0;
  }
  int result = QueryDeviceEndpoints();
  if (result == 0) {
    ZLOG_WARN("WinUsbHal::Init QueryDeviceEndpoints failure, LastError=" << GetLastError());
    CloseWinUsb();
    return 0;
  }
  if (!setPolicies) return result;
  // The pipe ids are known only after QueryDeviceEndpoints, so the policies cannot be set any
  // earlier.
  if (!SetPipeTimeOutPolicy(m_bulkInPipe)) {
    ZLOG_WARN("WinUsbHal::Init SetPipeTimeOutPolicy failure, LastError=" << GetLastError());
    CloseWinUsb();
    return 0;
  }
  BOOL outResult = SetPipeTimeOutPolicy(m_bulkOutPipe);
  if (!outResult) {
    ZLOG_WARN("WinUsbHal::Init SetPipeTimeOutPolicy failure, LastError=" << GetLastError());
    CloseWinUsb();
    return 0;
  }
  // Clears a stall left on the in pipe. A failure is only logged and does not fail the open.
  if (!WinUsb_ResetPipe(m_interfaceHandle, m_bulkInPipe)) {
    ZLOG_WARN("WinUsbHal::Init WinUsb_ResetPipe failed, LastError=" << GetLastError());
  }
  return outResult;
}

BOOL WinUsbHal::SetPipeTimeOutPolicy(UCHAR pipeId) {
  ULONG timeout = m_pipeTimeoutMs;
  BOOL result = WinUsb_SetPipePolicy(m_interfaceHandle, pipeId, PIPE_TRANSFER_TIMEOUT,
                                     sizeof(timeout), &timeout);
  if (!result) {
    ZLOG_WARN("WinUsbHal::SetPipeTimeOutPolicy WinUsb_SetPipePolicy failure, LastError="
              << GetLastError());
  }
  return result;
}

int WinUsbHal::QueryDeviceEndpoints() {
  if (!IsValid(m_interfaceHandle)) {
    ZLOG_WARN("QueryDeviceEndpoints: m_usbHandle is invalid handle!");
    return 0;
  }
  USB_INTERFACE_DESCRIPTOR descriptor;
  std::memset(&descriptor, 0, sizeof(descriptor));
  BOOL result = WinUsb_QueryInterfaceSettings(m_interfaceHandle, 0, &descriptor);
  if (!result) return 0;
  for (UCHAR i = 0; i < descriptor.bNumEndpoints; ++i) {
    WINUSB_PIPE_INFORMATION pipe;
    std::memset(&pipe, 0, sizeof(pipe));
    result = WinUsb_QueryPipe(m_interfaceHandle, 0, i, &pipe);
    if (result && pipe.PipeType == UsbdPipeTypeBulk) {
      // Bit 7 of a USB endpoint address gives the direction: 0x81 is an in pipe, 0x01 an out pipe.
      // If there are several bulk pipes in one direction, the last one is kept.
      if (pipe.PipeId & 0x80) {
        m_bulkInPipe = pipe.PipeId;
      } else {
        m_bulkOutPipe = pipe.PipeId;
      }
    }
  }
  return result;
}

// Sends the packet and, unless the command is send-only, reads the answer. The caller's time-out
// limits the write; the read has its own limit of kReadWaitMs.
TZANTO_STATUS WinUsbHal::WriteToPipe(const unsigned char* packet, int size, unsigned char* answer,
                                     unsigned long& answerBytes, unsigned long timeoutMs,
                                     bool sendOnly) {
  TZANTO_STATUS status = zantoSuccess;
  {
    // The inner scope closes the write's event before the read begins with a Transfer of its own.
    Transfer transfer;
    ULONG written = 0;
    if (!WinUsb_WritePipe(m_interfaceHandle, m_bulkOutPipe, const_cast<PUCHAR>(packet),
                          static_cast<ULONG>(size), &written, &transfer.overlapped)) {
      DWORD error = GetLastError();
      // For overlapped I/O this is not an error: the transfer is queued and its end has to be
      // waited for.
      if (error == ERROR_IO_PENDING) {
        unsigned long transferred = 0;
        status = WaitForAsyncOperation(transfer.overlapped, transferred, timeoutMs, m_bulkOutPipe);
      } else {
        // The error code was saved above, since this call may change the last error before it is
        // logged.
        WinUsb_ResetPipe(m_interfaceHandle, m_bulkOutPipe);
        ZLOG_WARN("WinUsb_WritePipe failed with LastError=" << error);
        status = zantoFailure;
      }
    }
  }
  if (!sendOnly && status == zantoSuccess) {
    status = ReadPipeSync(answer, kAnswerReadBytes, answerBytes, kReadWaitMs);
  }
  return status;
}

// Every answer is read whole: 1024 bytes, waited for up to 20 s.
TZANTO_STATUS WinUsbHal::ReadPipeSync(unsigned char* buffer, int, unsigned long& bytesRead,
                                      unsigned long) {
  buffer[0] = 0;
  buffer[1] = 0;
  Transfer transfer;
  ULONG read = 0;
  // The buffer must hold kAnswerReadBytes bytes whatever length the caller passes, because that
  // argument is not used.
  if (WinUsb_ReadPipe(m_interfaceHandle, m_bulkInPipe, buffer, kAnswerReadBytes, &read,
                      &transfer.overlapped)) {
    bytesRead = read;
    return zantoSuccess;
  }
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    return WaitForAsyncOperation(transfer.overlapped, bytesRead, kReadWaitMs, m_bulkInPipe);
  }
  WinUsb_ResetPipe(m_interfaceHandle, m_bulkInPipe);
  ZLOG_WARN("WinUsb_ReadPipe failure! LastError=" << error);
  return zantoFailure;
}

// Polls once, then waits on the event for at most timeoutMs. Whichever way it returns, the
// transfer is no longer queued, so the caller may destroy the record.
TZANTO_STATUS WinUsbHal::WaitForAsyncOperation(OVERLAPPED& overlapped, unsigned long& transferred,
                                               unsigned long timeoutMs, UCHAR pipeId) {
  // The record and its event must outlive the transfer: before giving up on one that may still
  // be queued, abort the pipe and wait until the transfer has really ended.
  auto settle = [&] {
    WinUsb_AbortPipe(m_interfaceHandle, pipeId);
    DWORD ignored = 0;
    // The TRUE makes this call block until the aborted transfer has ended; the byte count no
    // longer matters.
    GetOverlappedResult(m_deviceHandle, &overlapped, &ignored, TRUE);
  };

  DWORD count = 0;
  if (GetOverlappedResult(m_deviceHandle, &overlapped, &count, FALSE)) {
    transferred = count;
    return zantoSuccess;
  }
  DWORD error = GetLastError();
  // Any code other than the two for "still running" means the transfer has already ended in an
  // error, so there is nothing to abort, only the pipe to reset.
  if (error != ERROR_IO_PENDING && error != ERROR_IO_INCOMPLETE) {
    transferred = 0;
    WinUsb_ResetPipe(m_interfaceHandle, pipeId);
    ZLOG_WARN("WinUsb_ReadPipe failure! LastError=" << error);
    return zantoFailure;
  }

  ZLOG_DEBUG("Start waiting for WinUsb...");
  DWORD wait = WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs));
  if (wait != WAIT_TIMEOUT) {
    ZLOG_DEBUG("Finished waiting for WinUsb.");
    // The wait can also end because it failed, so the result is asked for again instead of taking
    // the signal for success.
    if (GetOverlappedResult(m_deviceHandle, &overlapped, &count, FALSE)) {
      transferred = count;
      return zantoSuccess;
    }
    if (GetLastError() == ERROR_IO_INCOMPLETE) settle();
    transferred = 0;
    return zantoFailure;
  }
  transferred = 0;
  // Must come before the pipe reset and the return, since the driver may still write to the record
  // and the buffer until then.
  settle();
  WinUsb_ResetPipe(m_interfaceHandle, pipeId);
  ZLOG_WARN("WinUsb_ReadPipe failure");
  return zantoFailure;
}

// May be called repeatedly, as the failure paths do, because both handles are nulled. The
// interface handle is freed first, while the device handle it was made from is still open.
TZANTO_STATUS WinUsbHal::CloseWinUsb() {
  if (IsValid(m_interfaceHandle)) {
    WinUsb_Free(m_interfaceHandle);
  }
  m_interfaceHandle = nullptr;
  if (CloseHandleIfNotNullAndAssignNull() == 0) {
    ZLOG_ERROR("CloseHandleIfNotNullAndAssignNull in CloseWinUsb failed!");
    return zantoFailure;
  }
  return zantoSuccess;
}

int WinUsbHal::CloseHandleIfNotNullAndAssignNull() {
  // Nothing to close counts as success, so CloseWinUsb reports an error only when CloseHandle
  // itself fails.
  if (!IsValid(m_deviceHandle)) return 1;
  BOOL result = CloseHandle(m_deviceHandle);
  // Nulled even when CloseHandle failed, so the same handle value is never closed twice.
  m_deviceHandle = nullptr;
  return result;
}
