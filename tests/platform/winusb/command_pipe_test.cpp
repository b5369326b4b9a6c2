// WinUSB over camsim: the firmware command channel's pipes as the hardware library uses them.
#include "camsim/gvd.h"
#include "camsim/simulator.h"
#include "platform/setupapi/setupapi.h"
#include "platform/winusb/winusb.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr GUID kHwm = platform::GuidFromText("{175695CD-30D9-4F87-8BE3-5A8270F49A31}");

// Returns the device path of the index-th present interface of the class, or an empty string when
// there is none, which is how a test sees that a camera is gone.
std::u16string CommandInterfacePath(int index = 0) {
  HDEVINFO set =
      SetupDiGetClassDevsW(&kHwm, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  std::u16string path;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &kHwm, index, &data)) {
    DWORD required = 0;
    // This call has no buffer and is expected to fail; it is made for the byte count it stores in
    // required.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    // DWORD elements give the detail record its alignment, and the extra one rounds the size up:
    // 150 bytes become 38 elements, or 152 bytes.
    std::vector<DWORD> buffer(required / 4 + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // SetupAPI wants the size of the fixed structure here, not that of the whole buffer with the
    // path.
    detail->cbSize = sizeof(*detail);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr))
      path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

// Builds a 24-byte command with the opcode in bytes 4 to 7 in host order, so 59 is stored as 3B 00
// 00 00 on a little-endian machine. Bytes not set here stay zero.
std::vector<UCHAR> Packet(uint32_t opcode) {
  std::vector<UCHAR> p(24, 0);
  p[0] = 20;
  p[2] = 0xAB;
  p[3] = 0xCD;
  std::memcpy(&p[4], &opcode, 4);
  return p;
}

// The opened command interface with its two bulk pipes, as the channel opens it.
class Channel {
 public:
  // A failing step returns early and leaves the later members at their defaults. Tests therefore
  // check ok() before using the pipes, and the destructor releases just what was obtained.
  explicit Channel(const std::u16string& path) {
    device =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) return;
    if (!WinUsb_Initialize(device, &usb)) return;
    USB_INTERFACE_DESCRIPTOR desc{};
    if (!WinUsb_QueryInterfaceSettings(usb, 0, &desc)) return;
    // The pipes are told apart by the direction bit of their ids, not by their position: 0x81 has
    // bit 7 set and becomes in, 0x01 becomes out.
    for (UCHAR i = 0; i < desc.bNumEndpoints; ++i) {
      WINUSB_PIPE_INFORMATION info{};
      if (WinUsb_QueryPipe(usb, 0, i, &info) && info.PipeType == UsbdPipeTypeBulk) {
        (USB_ENDPOINT_DIRECTION_IN(info.PipeId) ? in : out) = info.PipeId;
      }
    }
    // Auto-reset: a wait that succeeds on this event also clears it for the next read.
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  // The interface handle goes first, because freeing it ends transfers that still use ov, answer
  // and event. The event and the device handle can be closed after that.
  ~Channel() {
    if (usb) WinUsb_Free(usb);
    if (event) CloseHandle(event);
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }
  // Endpoint 0 is the USB control endpoint and never a bulk pipe, so a zero id can stand for a
  // pipe that was not found.
  bool ok() const { return usb != nullptr && in != 0 && out != 0; }
  // Sets the same limit in milliseconds on both pipes. A failed ASSERT leaves only this helper,
  // not the calling test.
  void SetTimeout(ULONG ms) {
    ASSERT_TRUE(WinUsb_SetPipePolicy(usb, in, PIPE_TRANSFER_TIMEOUT, sizeof(ms), &ms));
    ASSERT_TRUE(WinUsb_SetPipePolicy(usb, out, PIPE_TRANSFER_TIMEOUT, sizeof(ms), &ms));
  }
  // A synchronous write of the packet (no OVERLAPPED record).
  bool Write(std::vector<UCHAR> packet) {
    ULONG written = 0;
    // A transfer that succeeds but moves fewer bytes than the packet has counts as a failure too.
    return WinUsb_WritePipe(usb, out, packet.data(), static_cast<ULONG>(packet.size()), &written,
                            nullptr) &&
           written == packet.size();
  }
  // Starts an overlapped read of the answer.
  void StartRead() {
    // Each read starts from a cleared record and buffer, so nothing of an earlier answer can pass
    // for a new one. Both are shared by all reads of the channel, so the previous read must have
    // ended.
    ov = OVERLAPPED{};
    ov.hEvent = event;
    std::memset(answer, 0, sizeof(answer));
    // FALSE with ERROR_IO_PENDING is the good outcome of an overlapped start; the result is
    // collected later with GetOverlappedResult.
    ASSERT_FALSE(WinUsb_ReadPipe(usb, in, answer, sizeof(answer), nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // The first four bytes of the answer: the opcode when the command was accepted, -1 when it was
  // refused. They mean something only if the read returned at least 4 bytes.
  int32_t Echo() const {
    int32_t e;
    std::memcpy(&e, answer, 4);
    return e;
  }

  HANDLE device = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  HANDLE event = nullptr;
  UCHAR in = 0, out = 0;
  // The pending read writes to this record and to answer, so the Channel must stay in place until
  // the read has ended.
  OVERLAPPED ov{};
  UCHAR answer[1024];
};

class WinUsbGvd : public ::testing::TestWithParam<uint16_t> {};

TEST_P(WinUsbGvd, AnswerOfTheGeneration) {
  camsim::Simulator sim;
  sim.AddCamera(GetParam());
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  EXPECT_EQ(ch.in, 0x81);
  EXPECT_EQ(ch.out, 0x01);
  // The read is already pending when the command goes out, so the answer completes it and signals
  // the event.
  ch.StartRead();
  ASSERT_TRUE(ch.Write(Packet(camsim::kOpcodeGvd)));
  ASSERT_EQ(WaitForSingleObject(ch.event, 5000), WAIT_OBJECT_0);
  DWORD count = 0;
  // No waiting is needed here, since the event has already shown that the read ended.
  ASSERT_TRUE(GetOverlappedResult(ch.device, &ch.ov, &count, FALSE));
  // The answer is the 4-byte echo followed by the record, which is why record offsets below are
  // written as 4 + n.
  EXPECT_EQ(count, 4 + camsim::kGvdAnswerSize);
  EXPECT_EQ(ch.Echo(), 59);
  // The generation decides both the expected version, 2.40 against 3.6, and the place of the
  // hardware type in the record.
  const bool gen10 = camsim::GenerationOf(GetParam()) == 0;
  // Firmware version in bytes 3, 2, 1, 0 of the record.
  EXPECT_EQ(ch.answer[4 + 3], gen10 ? 2 : 3);
  EXPECT_EQ(ch.answer[4 + 2], gen10 ? 40 : 6);
  // HW type (generation 1.0: 4 bytes at 152, PRQ14A) or module HW type (1.5: 1 byte at 81).
  if (gen10) {
    EXPECT_EQ(ch.answer[4 + 152], 20);
  } else {
    EXPECT_EQ(ch.answer[4 + 81], 3);
  }
}
INSTANTIATE_TEST_SUITE_P(Products, WinUsbGvd, ::testing::Values(0x0A66, 0x0AA1, 0x0AA2, 0x0AA5),
                         [](const auto& info) {
                           // Test names must be unique and free of punctuation; 0x0A66 becomes
                           // Pid0A66.
                           char pid[16];
                           std::snprintf(pid, sizeof pid, "Pid%04X", info.param);
                           return std::string(pid);
                         });

TEST(WinUsb, RefusedAndShortAnswers) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  // Both faults are for opcode 59 and take effect in the order they are set, one command each: the
  // first is refused, the second cut to 3 bytes.
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::Refused, 59, 1, 0});
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::Short, 59, 1, 3});
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  DWORD count = 0;
  ch.StartRead();
  ch.Write(Packet(59));
  ASSERT_TRUE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(ch.Echo(), -1);  // FF FF FF FF
  ch.StartRead();
  ch.Write(Packet(59));
  ASSERT_TRUE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
  // A short answer is still a successful transfer, so only the count tells that the echo is
  // incomplete.
  EXPECT_EQ(count, 3u);
}

TEST(WinUsb, PipeTimeOutEndsAnUnansweredReadOnThePlatformClock) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::NoAnswer, 59, 1, 0});
  // Installed before the read starts, so its time-out runs on the test clock and no real second
  // passes.
  tstest::TestClockScope clock;
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  ch.SetTimeout(1000);
  ASSERT_TRUE(ch.Write(Packet(59)));
  ch.StartRead();
  // The clock may move only once the read's time-out is waiting on it; advancing earlier would not
  // count against the 1000 ms.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // 999 of 1000 ms leave the read pending, and the single millisecond added below ends it, which
  // pins the limit exactly.
  clock.Advance(999);
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  clock.Advance(1);
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(count, 0u);

  // The channel works again for the next command; the timed-out read got nothing of it.
  ch.StartRead();
  ASSERT_TRUE(ch.Write(Packet(59)));
  ASSERT_TRUE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
  EXPECT_EQ(ch.Echo(), 59);
}

// A clock installed while a read waits reads another time than the clock the read started on (a
// test clock an hour, the real one the machine's uptime): the read keeps the time it had left.
TEST(WinUsb, APipeTimeOutBegunBeforeAClockIsInstalledKeepsItsTimeLeft) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::NoAnswer, 59, 1, 0});
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  ch.SetTimeout(1000);
  ASSERT_TRUE(ch.Write(Packet(59)));
  ch.StartRead();
  tstest::TestClockScope clock;
  // Real time for the pending read to react to the new clock. Were the jump between the clocks
  // taken as elapsed time, the read would be over by now and the check for ERROR_IO_INCOMPLETE
  // would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // At most 1000 ms were left when the clock was installed, so this covers the remainder whatever
  // had passed before.
  clock.Advance(1000);
  // Polled, so that a read that never ends fails the test instead of hanging it.
  DWORD error = ERROR_IO_INCOMPLETE;
  // Gives up after 500 polls of 10 ms, about 5 seconds. A read that succeeds leaves error at
  // ERROR_IO_INCOMPLETE, so the check after the loop fails in that case as well.
  for (int i = 0; i < 500 && error == ERROR_IO_INCOMPLETE; ++i) {
    if (GetOverlappedResult(ch.device, &ch.ov, &count, FALSE)) break;
    error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
}

TEST(WinUsb, AbortEndsThePendingReadBeforeReturning) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  // The fault's opcode of -1 also matches the 59 sent below, so the read stays pending until it is
  // aborted.
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::NoAnswer, -1, 1, 0});
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  ch.Write(Packet(59));
  ch.StartRead();
  ASSERT_TRUE(WinUsb_AbortPipe(ch.usb, ch.in));
  // Complete at once: the record may go now.
  EXPECT_TRUE(HasOverlappedIoCompleted(&ch.ov));
  DWORD count = 7;
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  // A zero wait proves that the abort had already signalled the event when it returned.
  EXPECT_EQ(WaitForSingleObject(ch.event, 0), WAIT_OBJECT_0);
}

TEST(WinUsb, FreeingTheInterfaceHandleEndsItsTransfers) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::NoAnswer, -1, 1, 0});
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  ch.Write(Packet(59));
  ch.StartRead();
  ASSERT_TRUE(WinUsb_Free(ch.usb));
  // Keeps the destructor from freeing the handle a second time.
  ch.usb = nullptr;
  EXPECT_TRUE(HasOverlappedIoCompleted(&ch.ov));
  DWORD count = 0;
  // The result is asked for through the device handle, which is still open after the interface
  // handle is gone.
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST(WinUsb, UnplugDuringACommandFailsTheTransferAndLaterOnes) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  sim.SetFault(cam, camsim::Fault{camsim::Fault::Kind::Unplug, 59, 1, 0});
  {
    // The inner scope closes the handles of the unplugged device before the camera is plugged in
    // again.
    Channel ch(CommandInterfacePath());
    ASSERT_TRUE(ch.ok());
    ch.StartRead();
    ch.Write(Packet(59));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // A new transfer on the old handle fails at its start with the same error that ended the
    // pending one.
    EXPECT_FALSE(ch.Write(Packet(59)));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WinUsb_ResetPipe(ch.usb, ch.in));
  }
  EXPECT_TRUE(CommandInterfacePath().empty());
  // Plugging in does not revive old handles here; the test looks the path up again and opens a new
  // channel.
  sim.Plug(cam);
  Channel again(CommandInterfacePath());
  ASSERT_TRUE(again.ok());
  again.StartRead();
  ASSERT_TRUE(again.Write(Packet(59)));
  DWORD count = 0;
  ASSERT_TRUE(GetOverlappedResult(again.device, &again.ov, &count, TRUE));
  EXPECT_EQ(again.Echo(), 59);
}

TEST(WinUsb, CamsimGoingAwayFailsPendingTransfers) {
  // Held by pointer so that the simulator can be destroyed while the channel is open and its read
  // pending. The channel is then closed with no simulator left.
  auto sim = std::make_unique<camsim::Simulator>();
  sim->AddCamera(0x0AA3);
  sim->SetFault("cam0", camsim::Fault{camsim::Fault::Kind::NoAnswer, -1, 1, 0});
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  ch.Write(Packet(59));
  ch.StartRead();
  sim.reset();
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(ch.device, &ch.ov, &count, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(WinUsb, OpeningErrors) {
  // No camsim at all.
  EXPECT_EQ(CreateFileW(u"\\\\?\\usb#vid_7a3c&pid_0aa3&mi_04#6&1f2a3b4c&0&0004#{x}", GENERIC_READ,
                        0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  // Kept for the whole test, since the opens below use this path or a changed form of it.
  const std::u16string path = CommandInterfacePath();
  // Not a present interface, not a device name at all.
  EXPECT_EQ(CreateFileW((path + u"0").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"\\\\.\\nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  {
    // The block closes this channel before the next open, which would otherwise be refused as
    // well.
    Channel first(path);
    ASSERT_TRUE(first.ok());
    // WinUSB gives one handle at a time.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // Without FILE_FLAG_OVERLAPPED, WinUSB refuses the handle.
  HANDLE plain = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // The open itself succeeds; the missing flag shows only in WinUsb_Initialize, and the handle
  // still has to be closed by the caller.
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  EXPECT_FALSE(WinUsb_Initialize(plain, &usb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(plain));

  EXPECT_FALSE(WinUsb_Initialize(nullptr, &usb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A value that WinUsb_Initialize never gave out must be refused, not followed as a pointer.
  EXPECT_FALSE(WinUsb_Free(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WinUsb, InitializeTwiceOnOneHandleAndPolicyChecks) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  Channel ch(CommandInterfacePath());
  ASSERT_TRUE(ch.ok());
  WINUSB_INTERFACE_HANDLE second = nullptr;
  ASSERT_TRUE(WinUsb_Initialize(ch.device, &second));
  WINUSB_PIPE_INFORMATION info{};
  EXPECT_TRUE(WinUsb_QueryPipe(second, 0, 1, &info));
  // Pipe indexes count from 0 and the interface has two pipes, so 2 is the first one past the end.
  EXPECT_FALSE(WinUsb_QueryPipe(second, 0, 2, &info));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Freeing the second interface handle leaves the first usable, as the calls on ch.usb below
  // require.
  EXPECT_TRUE(WinUsb_Free(second));

  ULONG ms = 1000;
  // 0x82 is neither of the interface's two pipe ids.
  EXPECT_FALSE(WinUsb_SetPipePolicy(ch.usb, 0x82, PIPE_TRANSFER_TIMEOUT, sizeof(ms), &ms));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The time-out is a 4-byte ULONG, so a length of 2 is rejected.
  EXPECT_FALSE(WinUsb_SetPipePolicy(ch.usb, ch.in, PIPE_TRANSFER_TIMEOUT, 2, &ms));
  UCHAR on = 1;
  EXPECT_TRUE(WinUsb_SetPipePolicy(ch.usb, ch.in, AUTO_CLEAR_STALL, 1, &on));
  EXPECT_TRUE(WinUsb_ResetPipe(ch.usb, ch.in));
  // Reading from the OUT pipe, writing to the IN pipe.
  UCHAR buf[8];
  ULONG n = 0;
  EXPECT_FALSE(WinUsb_ReadPipe(ch.usb, ch.out, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WinUsb_WritePipe(ch.usb, ch.in, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Two processes: the second finds and uses the camera the first process serves.
TS_CHILD_MAIN(gvd_client) {
  Channel ch(CommandInterfacePath());
  // The parent sees only the exit code, so each step has its own: 2 for opening, 3 for writing, 4
  // for reading and 5 for a wrong answer.
  if (!ch.ok()) return 2;
  ch.StartRead();
  if (!ch.Write(Packet(59))) return 3;
  DWORD count = 0;
  if (!GetOverlappedResult(ch.device, &ch.ov, &count, TRUE)) return 4;
  return ch.Echo() == 59 && count == 4 + camsim::kGvdAnswerSize ? 0 : 5;
}

TEST(WinUsb, GvdFromASecondProcess) {
  camsim::Simulator sim;
  sim.AddCamera(0x0A66);
  // The name must match the TS_CHILD_MAIN above. The simulator lives in this process and has to
  // stay alive until Wait returns.
  tstest::ChildProcess child("gvd_client");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
