// The camera model: identity and interfaces, persistent state, the command pipe with its faults.
#include "camsim/gvd.h"
#include "camsim/model.h"
#include "platform/device/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

namespace werr = platform::device::wire_error;
using camsim::Fault;
using camsim::Model;

// Drives camsim's Model the way its server would and checks what it reports. The tests add cameras
// by product id to a Model on this directory, change them by id and read back the interface list
// or the state text. Command tests open the command interface through CommandPipe, write a packet
// and look at what the read's callback received. State passes from one Model to the next through
// the files here, so a test that checks loading destroys the first Model before it builds the
// second. The tests count on starting with an empty directory, because they expect the first
// camera to be "cam0".
std::string StateDir() { return platform::device::SimulatorDir() + "/cameras"; }

// Builds a command: a 24-byte header, then the data. The length in bytes 0-1 leaves out the first
// four bytes, so an empty command is 24 bytes long and says 20. Bytes 2-3 hold the magic, 4-7 the
// opcode, and 8-23 stay zero. The length has 16 bits, so data above 65515 bytes would wrap it.
std::vector<uint8_t> Packet(uint32_t opcode, std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> p(24 + data.size(), 0);
  const uint16_t length = static_cast<uint16_t>(20 + data.size());
  std::memcpy(&p[0], &length, 2);
  p[2] = 0xAB;
  p[3] = 0xCD;
  std::memcpy(&p[4], &opcode, 4);
  std::copy(data.begin(), data.end(), p.begin() + 24);
  return p;
}

// Reads the first four bytes of an answer, so the caller must know that it has them. The value is
// signed because a refusal puts a negative number where a good answer repeats the opcode, such as
// -21 instead of 59.
int32_t EchoOf(const std::vector<uint8_t>& answer) {
  int32_t echo = 0;
  std::memcpy(&echo, answer.data(), 4);
  return echo;
}

// The command channel of one camera, driven through the model as the server would.
class CommandPipe {
 public:
  // Finds the camera's command interface by its number and opens its path. If the camera lists
  // none, as when it is unplugged, the path stays empty. The check on the status is an EXPECT,
  // which records a failure but lets the test run on with whatever handle came back. The pipe
  // keeps a reference, so the Model must outlive it.
  CommandPipe(Model& model, const std::string& camera) : model_(model) {
    for (auto& rec : model.Interfaces()) {
      if (rec.camera == camera && rec.interfaceNumber == camsim::kInterfaceHwMonitor)
        path_ = rec.path;
    }
    auto r = model.Open(path_);
    EXPECT_EQ(r.status, 0u);
    handle_ = r.handle;
  }
  // Gives the interface back, since it takes one open handle at a time. The GVD test relies on
  // this when it opens the same camera again and again.
  ~CommandPipe() { model_.Close(handle_); }

  // Returns the status of the write itself. What became of the command shows in the read: a
  // refused command, or one that unplugs the camera, still returns 0 here.
  uint32_t Write(const std::vector<uint8_t>& packet) {
    uint32_t written = 0;
    return model_.WritePipe(handle_, camsim::kPipeCommandOut, packet, &written);
  }
  // The read's outcome, or nothing while it is still pending.
  struct Read {
    // Set by the read's callback, so false means that the read is still pending or was cancelled.
    bool done = false;
    uint32_t status = 0;
    std::vector<uint8_t> data;
  };
  // Starts a read that ends in one of two ways: within this call when an answer is already queued,
  // or later, inside the Write that produces the answer. The callback shares ownership of the
  // result, so a read that is still pending when the test drops its pointer has somewhere to
  // write. The tag names the read for CancelRead.
  std::shared_ptr<Read> StartRead(uint32_t tag = 1) {
    auto r = std::make_shared<Read>();
    model_.ReadPipe(handle_, camsim::kPipeCommandIn, 1024, tag,
                    [r](uint32_t status, std::vector<uint8_t> data) {
                      r->done = true;
                      r->status = status;
                      r->data = std::move(data);
                    });
    return r;
  }
  uint64_t handle() const { return handle_; }

 private:
  Model& model_;
  std::string path_;
  uint64_t handle_ = 0;
};

// -1 stands for a product id that is no camera of either generation. 0x0A95 is among them although
// camsim shows it itself: it is the id a camera has in DFU mode.
TEST(CamsimIdentity, GenerationsOfTheProductIds) {
  struct Case {
    uint16_t pid;
    int generation;
  } cases[] = {{0x0A66, 0}, {0x0AA1, 0},  {0x0AA2, 1},  {0x0AA3, 1}, {0x0AA4, 1},
               {0x0AA5, 1}, {0x0A69, -1}, {0x0A95, -1}, {0x1234, -1}};
  for (auto& c : cases) EXPECT_EQ(camsim::GenerationOf(c.pid), c.generation) << std::hex << c.pid;
}

// Groups the interface records by interface number, with -1 for the device as a whole. The path
// carries the product id, the interface number twice (mi_04 and 0004), the camera's instance key
// and the class GUID in lower case, while classGuid holds the same GUID in upper case.
TEST(CamsimIdentity, ThreeFunctionsWithPathsOfOneInstanceKey) {
  Model model(StateDir());
  auto id = model.AddCamera(0x0A66, nullptr);
  ASSERT_TRUE(id);
  std::map<int, std::vector<platform::device::InterfaceRecord>> byInterface;
  for (auto& r : model.Interfaces()) byInterface[r.interfaceNumber].push_back(r);
  ASSERT_EQ(byInterface[4].size(), 1u);
  EXPECT_EQ(byInterface[4][0].path,
            "\\\\?\\usb#vid_7a3c&pid_0a66&mi_04#6&1f2a3b4c&0&0004#{175695cd-30d9-4f87-8be3-"
            "5a8270f49a31}");
  EXPECT_EQ(byInterface[4][0].classGuid, "{175695CD-30D9-4F87-8BE3-5A8270F49A31}");
  ASSERT_EQ(byInterface[2].size(), 3u);  // capture, video-camera and video classes
  EXPECT_EQ(byInterface[2][0].path,
            "\\\\?\\usb#vid_7a3c&pid_0a66&mi_02#6&1f2a3b4c&0&0002#{65e8773d-8f56-11d0-a3b9-"
            "00a0c9223196}\\global");
  EXPECT_EQ(byInterface[2][0].friendlyName, "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth");
  ASSERT_EQ(byInterface[0].size(), 3u);
  EXPECT_EQ(byInterface[0][0].friendlyName, "Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB");
  EXPECT_EQ(byInterface[0][0].location, "Port_#0001.Hub_#0001");
  ASSERT_EQ(byInterface[-1].size(), 1u);  // the composite device itself
  EXPECT_EQ(byInterface[-1][0].classGuid, "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");

  // A second camera has its own key and location.
  auto second = model.AddCamera(0x0AA3, nullptr);
  ASSERT_TRUE(second);
  std::string path;
  for (auto& r : model.Interfaces()) {
    if (r.camera == *second && r.interfaceNumber == 4) path = r.path;
  }
  // The second camera's key is the first one's with 1 added to each byte: 1f2a3b4c becomes
  // 202b3c4d.
  EXPECT_EQ(path,
            "\\\\?\\usb#vid_7a3c&pid_0aa3&mi_04#6&202b3c4d&0&0004#{175695cd-30d9-4f87-8be3-"
            "5a8270f49a31}");
}

TEST(CamsimIdentity, DfuModeShowsOnlyTheDfuDevice) {
  Model model(StateDir());
  auto id = model.AddCamera(0x0AA3, nullptr);
  ASSERT_TRUE(model.Reenumerate(*id, camsim::Mode::Dfu, nullptr));
  auto list = model.Interfaces();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].productId, 0x0A95);
  // rfind with position 0 matches at the start of the string or not at all, so this is a test for
  // a prefix.
  EXPECT_EQ(list[0].path.rfind("\\\\?\\usb#vid_7a3c&pid_0a95#", 0), 0u);
  ASSERT_TRUE(model.Reenumerate(*id, camsim::Mode::Normal, nullptr));
  // Three records for colour, three for depth, one for commands and one for the composite device.
  EXPECT_EQ(model.Interfaces().size(), 8u);
  // Unplugged, it stays unplugged and comes back later in the new mode.
  ASSERT_TRUE(model.Unplug(*id, nullptr));
  ASSERT_TRUE(model.Reenumerate(*id, camsim::Mode::Dfu, nullptr));
  EXPECT_TRUE(model.Interfaces().empty());
  ASSERT_TRUE(model.Plug(*id, nullptr));
  EXPECT_EQ(model.Interfaces().size(), 1u);
}

TEST(CamsimState, PersistsInTheSystemRoot) {
  {
    Model model(StateDir());
    auto id = model.AddCamera(0x0AA3, nullptr);
    ASSERT_EQ(*id, "cam0");
    std::string error;
    ASSERT_TRUE(model.SetState("cam0", camsim::key::kFirmwareVersion, "3.7.1.2", &error)) << error;
    ASSERT_TRUE(model.Unplug("cam0", &error));
    // Sets a value on the Camera itself rather than through SetState, to show that a change made
    // this way reaches the file too.
    ASSERT_TRUE(model.WithCamera("cam0", [](camsim::Camera& c) { c.Set("dfu.progress", "42"); }));
  }
  // The first Model is gone by now, so what this one knows of cam0 comes from the state file.
  Model again(StateDir());
  auto text = again.StateText("cam0", nullptr);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("firmware_version = 3.7.1.2"), std::string::npos) << *text;
  EXPECT_NE(text->find("plugged = 0"), std::string::npos);
  EXPECT_NE(text->find("dfu.progress = 42"), std::string::npos);
  // The loaded camera is still unplugged, so it lists nothing.
  EXPECT_TRUE(again.Interfaces().empty());
  // A camera added later gets the next id, not a reused one.
  EXPECT_EQ(*again.AddCamera(0x0A66, nullptr), "cam1");
}

TEST(CamsimState, RequestsForAMissingCameraOrBadValuesGiveClearErrors) {
  Model model(StateDir());
  model.AddCamera(0x0AA3, nullptr);
  std::string error;
  // The same unknown id goes through several calls; the exact wording of the error is checked
  // once, here.
  EXPECT_FALSE(model.Unplug("cam7", &error));
  EXPECT_EQ(error, "no camera \"cam7\"");
  EXPECT_FALSE(model.Plug("cam7", &error));
  EXPECT_FALSE(model.StateText("cam7", &error));
  EXPECT_FALSE(model.SetFault("cam7", Fault{}, &error));
  EXPECT_FALSE(model.AddCamera(0x0A69, &error));
  EXPECT_NE(error.find("0x0A69"), std::string::npos);
  // Not hex digits, so it cannot be a record.
  EXPECT_FALSE(model.SetState("cam0", camsim::key::kGvd, "xyz", &error));
  // Plugging has calls of its own, Plug and Unplug; SetState refuses the key.
  EXPECT_FALSE(model.SetState("cam0", camsim::key::kPlugged, "0", &error));
  EXPECT_FALSE(model.SetState("cam0", camsim::key::kProductId, "0AA4", &error));  // while plugged
  // The camera may be named by its instance key or serial too.
  EXPECT_TRUE(model.Unplug("1f2a3b4c", &error));
  EXPECT_TRUE(model.Plug("0F1E2D3C4B00", &error));
}

// Checks the whole record, not just the fields it names: the answer with a changed OEM id must
// equal the first record with four bytes replaced. The version is stored last part first, so
// {0x04, 0x00, 0x06, 0x03} is 3.6.0.4.
TEST(CamsimCommands, GvdAnswersTheRecordOfEachGeneration) {
  Model model(StateDir());
  auto gen10 = *model.AddCamera(0x0A66, nullptr);
  auto gen15 = *model.AddCamera(0x0AA5, nullptr);
  struct Case {
    std::string camera;
    std::vector<uint8_t> version;  // bytes 0-3 of the record
    size_t lockedOffset;           // "Flash locked"
    size_t oemOffset;              // "Oem Id"
  } cases[] = {{gen10, {0x00, 0x00, 0x28, 0x02}, 198, 156},
               {gen15, {0x04, 0x00, 0x06, 0x03}, 168, 152}};
  // Opens a pipe of its own for each call, so that the handle is closed again before the next one.
  // The read starts before the command is written and has to be completed by the write. An answer
  // of the wrong size gives an empty record, which the caller's size check then reports.
  auto gvd = [&](const std::string& camera) {
    CommandPipe pipe(model, camera);
    auto read = pipe.StartRead();
    EXPECT_FALSE(read->done);
    EXPECT_EQ(pipe.Write(Packet(camsim::kOpcodeGvd)), 0u);
    EXPECT_TRUE(read->done);
    EXPECT_EQ(EchoOf(read->data), 59);
    return read->data.size() == 4 + camsim::kGvdAnswerSize
               ? std::vector<uint8_t>(read->data.begin() + 4, read->data.end())
               : std::vector<uint8_t>{};
  };
  auto oemBytes = [](const std::vector<uint8_t>& record, size_t at) {
    return std::vector<uint8_t>(record.begin() + at, record.begin() + at + 4);
  };
  for (auto& c : cases) {
    const std::vector<uint8_t> record = gvd(c.camera);
    ASSERT_EQ(record.size(), camsim::kGvdAnswerSize);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 4), c.version);
    EXPECT_EQ(record[c.lockedOffset], 1);
    EXPECT_EQ(oemBytes(record, c.oemOffset), (std::vector<uint8_t>{1, 0, 0, 0}));
    // The OEM id of the state fills its field of the generation's layout, and nothing else.
    for (const char* oem : {"0x80000001", "4294967295", "0"}) {
      ASSERT_TRUE(model.SetState(c.camera, camsim::key::kOemId, oem, nullptr)) << oem;
      // Base 0 lets strtoull take both the hex and the decimal spelling of the table.
      const uint32_t value = static_cast<uint32_t>(std::strtoull(oem, nullptr, 0));
      std::vector<uint8_t> expected = record;
      // Lowest byte first: 0x80000001 becomes 01 00 00 80.
      for (int i = 0; i < 4; ++i)
        expected[c.oemOffset + i] = static_cast<uint8_t>(value >> (8 * i));
      EXPECT_EQ(gvd(c.camera), expected) << oem;
    }
  }
  // A record cut short of the OEM id's field is answered as it is.
  ASSERT_TRUE(model.SetState(gen10, camsim::key::kGvd, std::string(2 * 100, '0'), nullptr));
  {
    CommandPipe pipe(model, gen10);
    auto read = pipe.StartRead();
    ASSERT_EQ(pipe.Write(Packet(camsim::kOpcodeGvd)), 0u);
    ASSERT_TRUE(read->done);
    EXPECT_EQ(read->data.size(), 4u + 100u);
  }
  // The record follows the firmware version of the state.
  ASSERT_TRUE(model.SetState(gen15, camsim::key::kFirmwareVersion, "3.10.2.7", nullptr));
  CommandPipe pipe(model, gen15);
  auto read = pipe.StartRead();
  pipe.Write(Packet(camsim::kOpcodeGvd));
  EXPECT_EQ(std::vector<uint8_t>(read->data.begin() + 4, read->data.begin() + 8),
            (std::vector<uint8_t>{7, 2, 10, 3}));
}

// A state saved before the OEM id was a value of its own answers the record's own field.
TEST(CamsimCommands, GvdOfAStateWithoutOemIdKeepsTheRecordsField) {
  std::string gvd;
  {
    Model model(StateDir());
    const std::string id = *model.AddCamera(0x0A66, nullptr);
    std::vector<uint8_t> record = camsim::DefaultGvd(0, 0, "0F1E2D3C4B00");
    // A value that the default record does not have, so that the answer at the end can be traced
    // to this record.
    record[156] = 7;
    ASSERT_TRUE(model.SetState(id, camsim::key::kGvd, camsim::ToHex(record), nullptr));
  }
  const std::string file = StateDir() + "/cam0.state";
  std::string kept, line;
  {
    std::ifstream in(file);
    while (std::getline(in, line)) {
      // Copies the file without its oem_id line, which turns it into a state saved before that key
      // existed. This has to happen between the two Models, when none is there to save over it.
      if (line.rfind("oem_id = ", 0) != 0) kept += line + "\n";
    }
  }
  // The temporary stream is closed at the end of this statement, so the Model below reads the
  // complete file.
  std::ofstream(file, std::ios::trunc) << kept;
  Model model(StateDir());
  CommandPipe pipe(model, "cam0");
  auto read = pipe.StartRead();
  ASSERT_EQ(pipe.Write(Packet(camsim::kOpcodeGvd)), 0u);
  ASSERT_TRUE(read->done);
  ASSERT_EQ(read->data.size(), 4 + camsim::kGvdAnswerSize);
  EXPECT_EQ(std::vector<uint8_t>(read->data.begin() + 4 + 156, read->data.begin() + 4 + 160),
            (std::vector<uint8_t>{7, 0, 0, 0}));
}

// One command and the answer expected to it. Without a fault the packet itself is what is wrong.
// When answered is false, the test does not look at echo and size.
struct FaultCase {
  const char* name;
  std::optional<Fault> fault;
  std::vector<uint8_t> packet;
  bool answered;
  int32_t echo;
  size_t size;  // answer bytes, echo included
};

// GoogleTest finds this by the argument's type and shows the case's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CamsimFaults : public ::testing::TestWithParam<FaultCase> {};

// Here the command is written before the read starts, so the answer has to wait in a queue for it.
// Afterwards a plain GVD command shows that the fault has been used up, or, where it was set for
// another opcode, that it still does not touch this one.
TEST_P(CamsimFaults, CommandAnswer) {
  const FaultCase& c = GetParam();
  Model model(StateDir());
  auto id = *model.AddCamera(0x0AA3, nullptr);
  if (c.fault) {
    ASSERT_TRUE(model.SetFault(id, *c.fault, nullptr));
  }
  CommandPipe pipe(model, id);
  ASSERT_EQ(pipe.Write(c.packet), 0u);
  auto read = pipe.StartRead();
  ASSERT_EQ(read->done, c.answered);
  // With no answer the first read stays pending and would take the next answer, so the check below
  // cannot be made here. The test of cancelling covers that case.
  if (!c.answered) return;
  EXPECT_EQ(read->status, 0u);
  ASSERT_EQ(read->data.size(), c.size);
  // An answer cut to two bytes has no whole echo to read.
  if (c.size >= 4) {
    EXPECT_EQ(EchoOf(read->data), c.echo);
  }

  // A fault of count 1 hits one command only.
  pipe.Write(Packet(camsim::kOpcodeGvd));
  auto next = pipe.StartRead(2);
  ASSERT_TRUE(next->done);
  EXPECT_EQ(EchoOf(next->data), 59);
}

// The four values of a Fault are its kind, the opcode it hits (-1 for whichever comes), how many
// commands it hits, and a number that depends on the kind. For Refused that is the error, returned
// negated, with 0 giving -1; for Short it is the answer's size in bytes, echo included. A full
// answer has 260 bytes: four of echo and 256 of record.
const FaultCase kFaultCases[] = {
    {"UnknownOpcode", std::nullopt, Packet(250), true, -1, 4},
    {"BadMagic", std::nullopt,
     [] {
       auto p = Packet(59);
       p[2] = 0;
       return p;
     }(),
     true, -1, 4},
    {"LengthFieldDisagrees", std::nullopt,
     [] {
       auto p = Packet(59);
       // The packet is 24 bytes long, so the right value would be 20.
       p[0] = 30;
       return p;
     }(),
     true, -1, 4},
    {"Refused", Fault{Fault::Kind::Refused, -1, 1, 0}, Packet(59), true, -1, 4},
    {"RefusedWithError21", Fault{Fault::Kind::Refused, 59, 1, 21}, Packet(59), true, -21, 4},
    {"Short", Fault{Fault::Kind::Short, -1, 1, 6}, Packet(59), true, 59, 6},
    {"ShorterThanTheEcho", Fault{Fault::Kind::Short, -1, 1, 2}, Packet(59), true, 0, 2},
    {"NoAnswer", Fault{Fault::Kind::NoAnswer, 59, 1, 0}, Packet(59), false, 0, 0},
    {"OtherOpcodeUntouched", Fault{Fault::Kind::Refused, 10, 1, 0}, Packet(59), true, 59, 260},
};
// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, CamsimFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CamsimCommands, NoAnswerLeavesTheReadPendingUntilCancelled) {
  Model model(StateDir());
  auto id = *model.AddCamera(0x0AA3, nullptr);
  model.SetFault(id, Fault{Fault::Kind::NoAnswer, -1, 1, 0}, nullptr);
  CommandPipe pipe(model, id);
  auto read = pipe.StartRead(7);
  pipe.Write(Packet(59));
  EXPECT_FALSE(read->done);
  // The callback does not run for a cancelled read, which is why done is still false further down.
  model.CancelRead(pipe.handle(), 7);
  // The next answer goes to the next read, not to the cancelled one.
  pipe.Write(Packet(59));
  auto next = pipe.StartRead(8);
  EXPECT_FALSE(read->done);
  ASSERT_TRUE(next->done);
  EXPECT_EQ(EchoOf(next->data), 59);
}

// The command itself unplugs the camera. The write succeeds, and the read that was waiting ends
// with an error rather than hanging.
TEST(CamsimCommands, UnplugDuringACommandFailsTheReadAndKillsTheHandle) {
  Model model(StateDir());
  auto id = *model.AddCamera(0x0AA3, nullptr);
  model.SetFault(id, Fault{Fault::Kind::Unplug, 59, 1, 0}, nullptr);
  CommandPipe pipe(model, id);
  auto read = pipe.StartRead();
  EXPECT_EQ(pipe.Write(Packet(59)), 0u);
  ASSERT_TRUE(read->done);
  EXPECT_EQ(read->status, werr::kDeviceNotConnected);
  EXPECT_TRUE(model.Interfaces().empty());
  EXPECT_EQ(pipe.Write(Packet(59)), werr::kDeviceNotConnected);
  // Plugged back, the old handle stays dead; a new open works.
  ASSERT_TRUE(model.Plug(id, nullptr));
  EXPECT_EQ(pipe.Write(Packet(59)), werr::kDeviceNotConnected);
  // The old pipe still exists at this point; its dead handle does not count against the limit of
  // one open handle.
  CommandPipe fresh(model, id);
  auto again = fresh.StartRead();
  EXPECT_EQ(fresh.Write(Packet(59)), 0u);
  ASSERT_TRUE(again->done);
  EXPECT_EQ(EchoOf(again->data), 59);
}

// Two different calls: aborting ends a read that waits for an answer, resetting throws away an
// answer that waits for a read.
TEST(CamsimCommands, AbortEndsPendingReadsAndResetDropsQueuedAnswers) {
  Model model(StateDir());
  auto id = *model.AddCamera(0x0AA3, nullptr);
  CommandPipe pipe(model, id);
  auto read = pipe.StartRead();
  EXPECT_EQ(model.AbortPipe(pipe.handle(), camsim::kPipeCommandIn), 0u);
  ASSERT_TRUE(read->done);
  EXPECT_EQ(read->status, werr::kOperationAborted);

  pipe.Write(Packet(59));  // answer queued, nobody reads
  EXPECT_EQ(model.ResetPipe(pipe.handle(), camsim::kPipeCommandIn), 0u);
  auto after = pipe.StartRead(2);
  // Had the queued answer survived the reset, this read would have ended at once.
  EXPECT_FALSE(after->done);
}

TEST(CamsimCommands, OneOpenHandlePerCommandInterface) {
  Model model(StateDir());
  auto id = *model.AddCamera(0x0AA3, nullptr);
  CommandPipe first(model, id);
  std::string path;
  for (auto& r : model.Interfaces()) {
    if (r.interfaceNumber == 4) path = r.path;
  }
  // The path is right but the first pipe holds it, which gives another error than a path that no
  // camera has.
  EXPECT_EQ(model.Open(path).status, werr::kAccessDenied);
  EXPECT_EQ(model.Open(path + "x").status, werr::kFileNotFound);
}

}  // namespace

namespace {

// Puts a directory where the camera's next state file would be written, so that the save fails
// as on a read-only state directory (also for a test run as root, whom modes do not stop).
void BlockSaving(const std::string& camera) {
  // The inner directory keeps the blocked one from being empty, so a plain remove of that path
  // fails as well.
  std::filesystem::create_directories(StateDir() + "/" + camera + ".state.tmp/x");
}
void UnblockSaving(const std::string& camera) {
  // Has to delete the whole tree, because the directory is not empty.
  std::filesystem::remove_all(StateDir() + "/" + camera + ".state.tmp");
}

// While saving is blocked, changes must fail and leave the camera in memory as it was, so that
// memory and file agree. The state text and the count of eight interfaces show that cam0 is still
// plugged in and in normal mode.
TEST(CamsimState, AChangeThatCannotBeSavedFailsWithTheReasonAndChangesNothing) {
  Model model(StateDir());
  ASSERT_EQ(*model.AddCamera(0x0AA3, nullptr), "cam0");
  const std::string before = *model.StateText("cam0", nullptr);
  BlockSaving("cam0");
  std::string error;
  EXPECT_FALSE(model.SetState("cam0", camsim::key::kFirmwareVersion, "3.9.0.0", &error));
  EXPECT_NE(error.find("cam0.state"), std::string::npos) << error;
  EXPECT_FALSE(model.Unplug("cam0", &error));
  EXPECT_NE(error.find("cannot save"), std::string::npos) << error;
  EXPECT_FALSE(model.Reenumerate("cam0", camsim::Mode::Dfu, &error));
  EXPECT_EQ(before, *model.StateText("cam0", nullptr));
  EXPECT_EQ(8u, model.Interfaces().size());
  // The next camera would be cam1, so it is that file which has to be blocked.
  BlockSaving("cam1");
  EXPECT_FALSE(model.AddCamera(0x0AA3, &error));
  EXPECT_NE(error.find("cam1.state"), std::string::npos) << error;
  EXPECT_EQ(1u, model.CameraIds().size());
  UnblockSaving("cam0");
  UnblockSaving("cam1");
  // The same call that failed above works once saving does, so the failures left nothing behind
  // that stands in the way.
  EXPECT_TRUE(model.Unplug("cam0", &error)) << error;
}

struct StateValueCase {
  const char* name;
  const char* key;
  const char* value;
  const char* message;  // part of the error naming the bad argument
};

class CamsimStateValues : public ::testing::TestWithParam<StateValueCase> {};

// Compares the state text before and after, so a value that is refused but partly applied would
// show.
TEST_P(CamsimStateValues, AreRefusedWithAMessageNamingThem) {
  Model model(StateDir());
  model.AddCamera(0x0AA3, nullptr);
  const std::string before = *model.StateText("cam0", nullptr);
  std::string error;
  EXPECT_FALSE(model.SetState("cam0", GetParam().key, GetParam().value, &error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(before, *model.StateText("cam0", nullptr));
}

// Several values lie just outside a limit: 256 is one more than a version part's byte holds, and
// 4294967296 is one more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Table, CamsimStateValues,
    ::testing::Values(
        StateValueCase{"UnknownName", "firmware_verison", "3.1.0.0", "firmware_verison"},
        StateValueCase{"UnknownFeatureName", "video.pacng", "off", "video.pacng"},
        StateValueCase{"Id", "id", "cam7", "id"},
        StateValueCase{"ShortVersion", "firmware_version", "x.y", "x.y"},
        StateValueCase{"VersionPartTooLarge", "firmware_version", "1.2.3.256", "1.2.3.256"},
        StateValueCase{"BadHex", "calibration", "0g", "calibration"},
        StateValueCase{"OemIdNegative", "oem_id", "-1", "-1"},
        StateValueCase{"OemIdAbove32Bits", "oem_id", "4294967296", "4294967296"},
        StateValueCase{"OemIdHexWithoutDigits", "oem_id", "0x", "0x"},
        StateValueCase{"OemIdNotANumber", "oem_id", "12ab", "12ab"}),
    [](const ::testing::TestParamInfo<StateValueCase>& info) {
      return std::string(info.param.name);
    });

// The content "<truncated>" is a marker: the test puts the first half of a good file in its place.
struct DamagedStateCase {
  const char* name;
  std::string content;
  const char* fault;  // part of the message
};

class CamsimDamagedState : public ::testing::TestWithParam<DamagedStateCase> {};

TEST_P(CamsimDamagedState, StopsTheStartNamingTheFileAndLeavesIt) {
  std::string good;
  {
    Model model(StateDir());
    model.AddCamera(0x0AA3, nullptr);
    // The file is read while the Model still exists, so adding the camera must have saved it
    // already.
    std::ifstream in(StateDir() + "/cam0.state");
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string content = GetParam().content;
  if (content == "<truncated>") content = good.substr(0, good.size() / 2);
  const std::string file = StateDir() + "/cam0.state";
  std::ofstream(file, std::ios::trunc) << content;
  try {
    // Loading happens in the constructor, which has to throw; reaching the next line is the
    // failure.
    Model model(StateDir());
    ADD_FAILURE() << "a damaged state file was taken";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().fault), std::string::npos) << message;
  }
  std::ifstream in(file);
  // Byte for byte the same: the refused start has neither repaired nor replaced the file.
  EXPECT_EQ(content, std::string(std::istreambuf_iterator<char>(in), {}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CamsimDamagedState,
    ::testing::Values(DamagedStateCase{"Empty", "", "empty"},
                      DamagedStateCase{"Truncated", "<truncated>", "cut short"},
                      DamagedStateCase{"Random", std::string("\x13\x8f\xee garbage\n\x01\n", 14),
                                       "line 1"},
                      DamagedStateCase{"BadValue",
                                       "calibration = \nfirmware_version = 3\ngvd = \n"
                                       "instance_key = 1f2a3b4c\nlocation = x\nmode = normal\n"
                                       "plugged = 1\nproduct_id = 0AA3\nserial = 1\n"
                                       "vendor_controls = \n",
                                       "firmware_version"}),
    [](const ::testing::TestParamInfo<DamagedStateCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
