// The USB DFU transport against the simulated camera in DFU mode.
#include "hwlib/hal/utility/usb_dfu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "camsim/dfu.h"
#include "camsim/dfu_image.h"
#include "camsim/simulator.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

namespace {

using camsim::dfu::Request;

// Global because the progress callback is a plain function pointer with no context argument. SetUp
// clears it, so each test sees only its own download.
std::vector<std::pair<int, int>> g_progress;
void RecordProgress(int sent, int total) { g_progress.emplace_back(sent, total); }

class UsbDfu : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image tests create SignedFirmwareImage by a relative path and the library looks for it
    // there too, so the working directory must be the simulated system root.
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    camera = sim.AddCamera(0x0AA3);
    sim.Reenumerate(camera, camsim::Mode::Dfu);
    // A small transfer size keeps the images short and the block arithmetic easy to follow: 600
    // bytes become blocks of 256, 256 and 88.
    SetState(camsim::dfu::kTransferSize, "256");
    g_progress.clear();
    usb_dfu::progressCallback = &RecordProgress;
  }
  void TearDown() override { usb_dfu::progressCallback = nullptr; }

  void SetState(const char* key, const std::string& value) {
    tstest::SetState(sim, camera, key, value);
  }
  std::string State() { return tstest::StateText(sim, camera); }

  // Class requests of the download itself (status polls left out).
  std::vector<Request> Downloads() {
    std::vector<Request> out;
    for (const Request& r : camsim::dfu::Requests(camera))
      if (r.request == usb_dfu::DFU_DNLOAD) out.push_back(r);
    return out;
  }

  // The result only borrows the vector's memory, so the vector must outlive it and it must not be
  // freed. This differs from an image filled by DFU_LoadFile, which the caller releases with
  // std::free.
  static FirmwareImage Image(std::vector<uint8_t>& bytes) {
    return FirmwareImage{bytes.data(), static_cast<int32_t>(bytes.size())};
  }

  // The order of these members matters. The clock is installed before the simulator is built, and
  // because destruction runs in reverse, the simulator ends before the clock is taken out and
  // destroyed.
  hwutil_test::JumpClock clock;
  hwutil_test::ClockScope clockScope{clock};
  camsim::Simulator sim;
  std::string camera;
};

TEST_F(UsbDfu, StatusRecordOfTheDevice) {
  DFU_UPLOAD_STATUS status{};
  ASSERT_EQ(DFU_GetStatus(status), 0);
  EXPECT_EQ(status.OEM_Id, 1u);
  EXPECT_EQ(status.DFU_version, camsim::dfu::kDfuVersion);
  EXPECT_EQ(status.FW_lastVersion, camsim::dfu_image::VersionWord(3, 6, 0));
  const auto requests = camsim::dfu::Requests(camera);
  ASSERT_GE(requests.size(), 2u);
  // Reading the status begins with a detach, and only then comes the upload. The upload asks for
  // 68 bytes, the size of the whole status record.
  EXPECT_EQ(requests[0].request, usb_dfu::DFU_DETACH);
  EXPECT_EQ(requests[0].value, 1000);
  EXPECT_EQ(requests[1].request, usb_dfu::DFU_UPLOAD);
  EXPECT_EQ(requests[1].length, 68);
}

TEST_F(UsbDfu, NoDeviceReportsNotFound) {
  // A camera in normal mode is still connected but offers no DFU interface, so the enumeration
  // ends without an entry. The number in the output is the HRESULT form of the Windows error for
  // no more items, 259.
  sim.Reenumerate(camera, camsim::Mode::Normal);
  testing::internal::CaptureStdout();
  DFU_UPLOAD_STATUS status{};
  EXPECT_EQ(DFU_GetStatus(status), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      out, testing::HasSubstr("##### DFU: SetupDiEnumDeviceInterfaces   failed hr: -2147024637.\n"
                              "##### DFU: RetrieveDevicePath   failed err: -2147024637.\n"
                              "##### DFU: OpenDevice failed\n"));
  DfuDevice device;
  bool notFound = false;
  EXPECT_LT(OpenDevice(device, &notFound), 0);
  // The flag separates an absent device from other failures to open, which the negative result
  // alone does not.
  EXPECT_TRUE(notFound);
  EXPECT_FALSE(IsDfuDevicePresent());
}

TEST_F(UsbDfu, ExactMultipleOfTransferSizeIsNumberedBlocksAndClosingRequest) {
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 7, 2), 4 * 256);
  ASSERT_EQ(DFU_DownloadFirmware(Image(image)), 0);
  const auto downloads = Downloads();
  // Four full blocks and one request of length zero. The empty request ends the transfer and is
  // needed even when the last block is full; it takes the next block number, 4.
  ASSERT_EQ(downloads.size(), 5u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(downloads[k].value, k);
    EXPECT_EQ(downloads[k].length, 256);
  }
  EXPECT_EQ(downloads[4].value, 4);
  EXPECT_EQ(downloads[4].length, 0);
  // Progress is reported before each block with the bytes already sent, so it starts at 0 and the
  // last report is 768. A display that waits for 1024 of 1024 would never finish.
  EXPECT_EQ(g_progress,
            (std::vector<std::pair<int, int>>{{0, 1024}, {256, 1024}, {512, 1024}, {768, 1024}}));
  // The device checked the image and came back as the camera with its version.
  EXPECT_THAT(State(), testing::HasSubstr("firmware_version = 3.7.2.0"));
  EXPECT_THAT(State(), testing::HasSubstr("mode = normal"));
}

TEST_F(UsbDfu, LastBlockIsShort) {
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 8, 1), 600);
  ASSERT_EQ(DFU_DownloadFirmware(Image(image)), 0);
  const auto downloads = Downloads();
  ASSERT_EQ(downloads.size(), 4u);
  // Two full blocks cover 512 bytes and leave 88. The short block does not end the download by
  // itself: the empty request numbered 3 still follows.
  EXPECT_EQ(downloads[2].length, 600 - 512);
  EXPECT_EQ(downloads[3].value, 3);
  EXPECT_EQ(downloads[3].length, 0);
}

// Nothing to take: the device refuses the empty image and says so in its status.
TEST_F(UsbDfu, EmptyImageSendsOnlyTheClosingRequest) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(DFU_DownloadFirmware(FirmwareImage{nullptr, 0}), -1);
  EXPECT_THAT(
      testing::internal::GetCapturedStdout(),
      testing::HasSubstr("##### DFU: DFUDownload   the device refused the image, status 2.\n"));
  const auto downloads = Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].value, 0);
  EXPECT_EQ(downloads[0].length, 0);
  // Progress belongs to data blocks, so an empty image reports none, not even 0 of 0.
  EXPECT_TRUE(g_progress.empty());
  EXPECT_THAT(State(), testing::HasSubstr("firmware_version = 3.6.0.4"));
}

// An image the device's own check refuses: the download fails on the status the device answers
// after the closing request; the device stays in DFU mode with its firmware, and the next
// session (a detach) takes a good image.
TEST_F(UsbDfu, AnImageTheDeviceRefusesFailsTheDownload) {
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 9, 0), 1000);
  // One flipped bit in the body spoils the image for the device's check while its size stays the
  // same. The host sends it in full, so the refusal can only come from the device's status.
  image[500] ^= 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DFU_DownloadFirmware(Image(image)), -1);
  EXPECT_THAT(
      testing::internal::GetCapturedStdout(),
      testing::HasSubstr("##### DFU: DFUDownload   the device refused the image, status 2.\n"));
  EXPECT_THAT(State(), testing::HasSubstr("firmware_version = 3.6.0.4"));
  EXPECT_THAT(State(), testing::HasSubstr("mode = dfu"));
  // Flipping the same bit again restores the image. Reusing the vector also shows that a failed
  // download neither frees nor changes the caller's bytes.
  image[500] ^= 1;
  EXPECT_EQ(DFU_DownloadFirmware(Image(image)), 0);
  EXPECT_THAT(State(), testing::HasSubstr("firmware_version = 3.9.0.0"));
  EXPECT_THAT(State(), testing::HasSubstr("mode = normal"));
}

struct FaultCase {
  const char* key;
  const char* value;
  size_t downloadsSent;  // data blocks and closing request that reached the device
};

class UsbDfuFaults : public UsbDfu, public ::testing::WithParamInterface<FaultCase> {};

// Each fault ends the download with a failure, within bounds, before the closing request.
TEST_P(UsbDfuFaults, DownloadFails) {
  SetState(GetParam().key, GetParam().value);
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 9, 0), 1000);
  EXPECT_EQ(DFU_DownloadFirmware(Image(image)), -1);
  size_t sent = 0;
  // The weight of 100 makes a closing request visible in a single number. The table expects at
  // most 2, so a download that wrongly closed after a fault would give 101 or so and fail.
  for (const Request& r : Downloads())
    sent += r.length > 0 ? 1 : 100;  // a closing request counts 100
  EXPECT_EQ(sent, GetParam().downloadsSent);
  EXPECT_THAT(State(), testing::HasSubstr("firmware_version = 3.6.0.4"));
}

// The expected counts follow from where each fault strikes. Refusing block 1 lets blocks 0 and 1
// reach the device, an error state or a busy device at block 0 stops after one, and a cut
// descriptor or a transfer size of 0 stops the host before it sends anything.
INSTANTIATE_TEST_SUITE_P(Table, UsbDfuFaults,
                         ::testing::Values(FaultCase{camsim::dfu::kFault, "refuse_block:1", 2},
                                           FaultCase{camsim::dfu::kFault, "error_state:0", 1},
                                           FaultCase{camsim::dfu::kFault, "busy", 1},
                                           FaultCase{camsim::dfu::kFault, "cut_descriptor", 0},
                                           FaultCase{camsim::dfu::kTransferSize, "0", 0}),
                         [](const auto& info) {
                           return tstest::ReadableName(std::string(info.param.key) + " " +
                                                       info.param.value);
                         });

TEST_F(UsbDfu, BusyDeviceIsPolledABoundedNumberOfTimes) {
  SetState(camsim::dfu::kFault, "busy");
  // At 100 bytes the image fits into one block, so all polls but the first belong to block 0 and
  // the total can be given exactly.
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 9, 0), 100);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DFU_DownloadFirmware(Image(image)), -1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("device busy after block 0"));
  size_t polls = 0;
  for (const Request& r : camsim::dfu::Requests(camera))
    polls += r.request == usb_dfu::DFU_GETSTATUS;
  EXPECT_EQ(polls, 1u + usb_dfu::kMaxStatusPolls);  // the idle check, then the block's polls
}

// An answer shorter than the record must fail the whole call, so that a partly filled status is
// not taken for the device's.
TEST_F(UsbDfu, ShortUploadAnswerIsAFailure) {
  SetState(camsim::dfu::kFault, "short_upload");
  DFU_UPLOAD_STATUS status{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(DFU_GetStatus(status), -1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("##### DFU: DFUUploadStatus  failed\n"));
}

TEST_F(UsbDfu, LoadFileReadsTheWholeImage) {
  FirmwareImage image;
  // Before the directory exists the load simply returns false. The same image object is then used
  // for the load that succeeds.
  EXPECT_FALSE(DFU_LoadFile(image));
  ASSERT_EQ(mkdir("SignedFirmwareImage", 0755), 0);
  const char* path = "SignedFirmwareImage/SignedFirmwareImage.bin";
  const std::vector<uint8_t> bytes = camsim::dfu_image::Make(0x1234, 777);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_TRUE(DFU_LoadFile(image));
  ASSERT_EQ(image.size, 777);
  EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.size), bytes);
  std::free(image.data);
  uint16_t word = 0;
  EXPECT_TRUE(ReadImageVersionWord(word));
  // The two bytes of 0x1234 differ, so reading them in the wrong order would give 0x3412 and be
  // noticed. Unpacked, the word stands for version 1.17.20.
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(ImageFileSize(), 777);
}

// The bounds of what the host takes as an image: from the version word's end to the named limit,
// both included; nothing outside them is read.
TEST_F(UsbDfu, LoadFileTakesOnlyImagesWithinTheBounds) {
  ASSERT_EQ(mkdir("SignedFirmwareImage", 0755), 0);
  const char* path = "SignedFirmwareImage/SignedFirmwareImage.bin";
  for (const int64_t size : {int64_t{0}, kMinFirmwareImageBytes - 1, kMinFirmwareImageBytes,
                             kMaxFirmwareImageBytes, kMaxFirmwareImageBytes + 1}) {
    // Truncating first removes the content of the previous round, so that resize_file gives a file
    // of zero bytes at every size. The check therefore depends on the length alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));  // sparse
    const bool within = size >= kMinFirmwareImageBytes && size <= kMaxFirmwareImageBytes;
    FirmwareImage image;
    // The smallest accepted size is 400, the version word's offset of 398 plus its two bytes, so
    // 399 is refused and 400 is taken.
    EXPECT_EQ(DFU_LoadFile(image), within) << size;
    EXPECT_EQ(image.size, within ? size : 0) << size;
    // Called for refused sizes as well, which relies on a failed load leaving data null or
    // something that std::free accepts.
    std::free(image.data);
    uint16_t word = 1;
    EXPECT_EQ(ReadImageVersionWord(word), within) << size;
    // Outside the bounds the size is reported as -1, not as the real length, so the three readers
    // of the file agree on what counts as an image.
    EXPECT_EQ(ImageFileSize(), within ? size : -1) << size;
  }
}

}  // namespace
