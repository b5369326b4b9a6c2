/*
 * Takes one camera through a whole session: it lists and selects it, reads its versions and
 * temperatures, opens it, queries properties, streams twice and closes it. Flow::Run chains the
 * steps so that the first failure prints its reason and skips the rest. ListCameras keeps the
 * details of the chosen camera, which are compared with a fresh list after a failure to tell a
 * removed camera from any other fault. The streaming itself is left to StreamImporter and
 * ReportStreams. Whatever step the flow stops at, the destructor of Flow closes a camera still
 * open and then releases the camera object.
 */
#include "tools/zanto_probe/probe_flow.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "platform/win32/windows.h"
#include "tools/zanto_probe/status_text.h"

using namespace Zanto;

namespace zanto_probe {
namespace {

constexpr size_t kGvdTextBytes = 1024;

std::string Narrow(const char16_t* text) { return platform::Utf16ToUtf8(text); }

// Gives the number beside the name, so the exact code can be read from the message.
std::string StatusText(TZANTO_STATUS status) {
  return StatusName(status) + " (" + std::to_string(static_cast<int>(status)) + ")";
}

class Flow {
 public:
  Flow(const Options& options, std::ostream& out, std::ostream& err, Summary* summary)
      : options_(options), out_(out), err_(err), summary_(summary) {}

  ~Flow() { Teardown(); }

  bool Run() {
    // The first camera object starts the library's device manager, the last one ends it.
    camera_ = std::make_unique<CZANTO_DLL>();
    // The order matters: ListCameras selects the camera that the later steps talk to, and
    // ShowProperties and Stream come after Open. Since && stops at the first false, Close is
    // reached only when all else went well; Teardown covers the other cases.
    const bool ok = ListCameras() && ShowVersions() && ShowTemperatures() && Open() &&
                    ShowProperties() && Stream() && Close();
    // A step that failed because the camera left says so, rather than only what failed.
    if (!ok && listed_ && !CameraPresent()) {
      Fail("the camera was removed (unplugged, re-enumerated or camsim ended); its device id " +
           std::string(details_.DeviceID) + " is no longer present");
    }
    return ok;
  }

 private:
  // Both forms return false, so a step can end with return Fail(...). This one adds the library's
  // status; the other is for conditions the probe finds itself.
  bool Fail(const std::string& what, TZANTO_STATUS status) {
    err_ << "zanto_probe: " << what << " failed: " << StatusText(status) << "\n";
    return false;
  }
  bool Fail(const std::string& message) {
    err_ << "zanto_probe: " << message << "\n";
    return false;
  }

  // The camera object lists only what is connected; it needs its selected camera for that.
  bool CameraPresent() {
    const int count = camera_->GetNumberOfConnectedZANTODevices();
    if (count <= 0) return false;
    std::vector<TZANTODeviceDetails> list(static_cast<size_t>(count));
    // A list that cannot be read counts as the camera being gone.
    if (camera_->GetListOfZANTODevices(list.data(), count) != zantoSuccess) return false;
    for (const TZANTODeviceDetails& d : list) {
      // The id alone is not enough: the firmware command interface must be connected too.
      if (std::strcmp(d.DeviceID, details_.DeviceID) == 0 && d.HWMonitorConnected) return true;
    }
    return false;
  }

  bool ListCameras() {
    const int count = camera_->GetNumberOfConnectedZANTODevices();
    // Stored before the check, so a summary shows 0 when no camera was found.
    if (summary_) summary_->cameras = count;
    if (count <= 0) return Fail("no camera found (is camsim serving this system root?)");
    std::vector<TZANTODeviceDetails> list(static_cast<size_t>(count));
    TZANTO_STATUS status = camera_->GetListOfZANTODevices(list.data(), count);
    if (status != zantoSuccess) return Fail("listing the cameras", status);

    out_ << "Cameras: " << count << "\n";
    int chosen = -1;
    // Prints each camera, though only one is used, so the output also shows why another was passed
    // over.
    for (int i = 0; i < count; ++i) {
      const TZANTODeviceDetails& d = list[static_cast<size_t>(i)];
      out_ << "  [" << i << "] device id " << d.DeviceID << ", location " << d.Location
           << ", generation " << (d.Generation == Generation_1_5 ? "1.5" : "1.0") << "\n";
      auto pair = [&](const char* role, bool connected, const TDeviceNamePath& p) {
        out_ << "      " << role << ": ";
        if (!connected) {
          out_ << "not connected\n";
          return;
        }
        out_ << Narrow(p.FriendlyName) << "\n        " << Narrow(p.DevicePath) << "\n";
      };
      pair("colour", d.ColorConnected, d.ColorDevice);
      pair("depth", d.DepthConnected, d.DepthDevice);
      pair("firmware commands", d.HWMonitorConnected, d.HWMonitorDevice);
      // Takes the first camera with all three interfaces; the test of chosen keeps later ones from
      // replacing it. If camera 0 lacks depth while 1 and 2 are complete, 1 is used.
      if (chosen < 0 && d.ColorConnected && d.DepthConnected && d.HWMonitorConnected) chosen = i;
    }
    if (chosen < 0) return Fail("no camera has all three interfaces");
    // Copied into the member because the list ends with this function, while the selection and
    // CameraPresent need the details. listed_ is set before the selection, so a camera that
    // vanishes during that call is reported as removed.
    details_ = list[static_cast<size_t>(chosen)];
    listed_ = true;
    status = camera_->SelectZANTODevice(&details_);
    if (status != zantoSuccess) return Fail("selecting the camera", status);
    out_ << "Using camera [" << chosen << "]\n";
    return true;
  }

  bool ShowVersions() {
    FWRevisionInfo fw{};
    DLLRevisionInfo dll{};
    HWRevisionInfo hw{};
    TZANTO_STATUS status = camera_->GetRevision(fw, dll, hw);
    if (status != zantoSuccess) return Fail("reading the firmware and hardware revision", status);
    char line[160];
    // The shift drops the low 16 bits of the 64-bit serial and leaves 48, which fill 12
    // hexadecimal digits: 0x123456789ABC0000 prints as 123456789ABC.
    std::snprintf(line, sizeof(line),
                  "Firmware %d.%d.%d.%d, module serial %012" PRIX64 ", ASIC version 0x%08X\n",
                  fw.major, fw.minor, fw.patch, fw.build, fw.moduleSerial >> 16, fw.asicVersion);
    out_ << line;
    std::snprintf(line, sizeof(line), "Hardware type %d, OEM id %d\n", hw.hwType, hw.oemId);
    out_ << line;

    // The text form of the version report: at most 1024 bytes with the terminator.
    std::vector<char> text(kGvdTextBytes, '\0');
    status = camera_->GetGVD(text.data());
    if (status != zantoSuccess) return Fail("reading the GVD record", status);
    // GetGVD is given no buffer size. Ending the last byte by hand keeps the string built below
    // inside the buffer even if the text fills it.
    text.back() = '\0';
    out_ << "GVD record:\n";
    std::string all(text.data());
    // Indents the record line by line. A last line without a newline runs to the end of the text,
    // and a final newline adds no empty line: for "ab\ncd\n" at goes 0, 3, 6, and 6 is the size,
    // so the loop ends.
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      out_ << "  " << all.substr(at, end - at) << "\n";
      at = end + 1;
    }
    return true;
  }

  // Comes before Open, so it needs the camera selected but not yet opened for streaming.
  bool ShowTemperatures() {
    TemperatureData t{};
    const TZANTO_STATUS status = camera_->ReadTemperatures(t);
    if (status != zantoSuccess) return Fail("reading the temperatures", status);
    char line[120];
    std::snprintf(line, sizeof(line), "Temperatures: MEMS %.1f C, IR %.1f C\n", t.memsTemperature,
                  t.irTemperature);
    out_ << line;
    return true;
  }

  bool Open() {
    const TZANTO_STATUS status = camera_->InitCamera(StreamType_ColorAndDepth);
    if (status != zantoSuccess) return Fail("opening the camera", status);
    // Set only after success, so Teardown does not close a camera that did not open.
    opened_ = true;
    return true;
  }

  // A property of each place the query chain reaches: the colour video controls, the depth
  // extension unit and the stored intrinsics of the current depth resolution.
  bool ShowProperties() {
    out_ << "Properties:\n";
    struct Shown {
      Property property;
      const char* label;
    };
    // The label serves both the printed line and the error text. The first query that fails ends
    // the step, and the properties after it are not asked for.
    for (const Shown& shown :
         {Shown{ZANTO_PROPERTY_COLOR_GAIN, "colour gain"},
          Shown{ZANTO_PROPERTY_MF_LASER_POWER, "laser power"},
          Shown{ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X, "depth focal length x (px)"}}) {
      const Property p = shown.property;
      float value = 0;
      TZANTO_STATUS status = camera_->QueryProperty(p, value);
      if (status != zantoSuccess) return Fail(std::string("querying the ") + shown.label, status);
      RangeF32 range{};
      float step = 0;
      float defaultValue = 0;
      bool autoCapable = false;
      status = camera_->QueryPropertyInfo(p, range, step, defaultValue, autoCapable);
      if (status != zantoSuccess)
        return Fail(std::string("querying the range of the ") + shown.label, status);
      char line[200];
      // The longest label has 25 characters, so a field of 26 keeps the values in one column.
      std::snprintf(line, sizeof(line), "  %-26s %g (range %g..%g, step %g, default %g%s)\n",
                    shown.label, value, range.min, range.max, step, defaultValue,
                    autoCapable ? ", auto capable" : "");
      out_ << line;
    }
    return true;
  }

  // Depth with infrared beside 640x480 colour, then 1920x1080 colour at 30 fps on its own.
  bool Stream() {
    std::vector<StreamSummary> streams;
    const bool first =
        StreamRun(kColour640x480At60, true, "colour YUY2; depth with its infrared plane", streams);
    // Stored before the result is looked at, so the counts of a run whose report failed can still
    // be read.
    if (summary_) summary_->streams = streams;
    // A failed first run ends the step without trying the second.
    if (!first) return false;
    const bool second =
        StreamRun(kColour1920x1080At30, false, "colour YUY2 1920x1080 at 30 fps", streams);
    if (summary_) summary_->fullHdColour = streams;
    return second;
  }

  bool StreamRun(ColourMode colour, bool withDepth, const std::string& what,
                 std::vector<StreamSummary>& streams) {
    // Lives only for this run. If Start fails half way, its destructor unregisters what had been
    // registered.
    StreamImporter importer(*camera_, colour, withDepth);
    if (!importer.Start(err_)) return false;
    Sleep(static_cast<DWORD>(options_.streamMs));
    // Start-up takes a moment: the frames asked for may come a little after the time asked for.
    constexpr int kPollMs = 10;
    // Ends as soon as each stream has its frames; with graceMs at 1000 that is at most 100 sleeps
    // of 10 ms. The count adds up the time asked for, not the time measured, so the real wait can
    // be somewhat longer.
    for (int waited = 0; waited < options_.graceMs && !importer.HasFramesOf(options_.streamMs);
         waited += kPollMs) {
      Sleep(kPollMs);
    }
    // Both results are kept and joined at the end, so a stream that fails to unregister does not
    // suppress the report. The summaries are taken after stopping, when no further frames are
    // being ordered.
    const bool stopped = importer.Stop(err_);
    streams = importer.Summarise(options_.streamMs);
    const bool reported = ReportStreams(streams, options_.streamMs, what, out_, err_);
    return stopped && reported;
  }

  bool Close() {
    const TZANTO_STATUS status = camera_->CloseCamera(StreamType_ColorAndDepth);
    // Cleared whatever the status, so Teardown does not close a second time after a failed close.
    opened_ = false;
    if (status != zantoSuccess) return Fail("closing the camera", status);
    out_ << "Camera closed\n";
    return true;
  }

  // Also after a failure: the parts close, then the last camera object ends the library.
  void Teardown() {
    // After a successful Close only the reset below is left to do. camera_ is null if Run was
    // never called.
    if (camera_ && opened_) camera_->CloseCamera(StreamType_ColorAndDepth);
    opened_ = false;
    camera_.reset();
  }

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  Summary* summary_;
  std::unique_ptr<CZANTO_DLL> camera_;
  // A copy, valid only once listed_ is set.
  TZANTODeviceDetails details_;
  bool opened_ = false;
  bool listed_ = false;  // details_ holds the camera in use
};

}  // namespace

int Run(const Options& options, std::ostream& out, std::ostream& err, Summary* summary) {
  // Declared outside the inner block, whose end destroys the flow. The camera is thus closed and
  // released before the output is flushed and the result returned.
  bool ok = false;
  {
    Flow flow(options, out, err, summary);
    ok = flow.Run();
  }
  out.flush();
  return ok ? 0 : 1;
}

}  // namespace zanto_probe
