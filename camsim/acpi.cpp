/*
 * Answers control-device requests by keeping two line states, power and DFU, apart from the camera
 * model until a session closes. Handle checks each request against the first camera's state keys,
 * logs valid line changes and updates the lines; the close request then turns the result into an
 * unplug, a boot or nothing. Lines and log are process-wide, shared between sessions and guarded
 * by one mutex.
 */
#include "camsim/acpi.h"

#include <mutex>
#include <sstream>
#include <string>

#include "camsim/camera.h"
#include "camsim/dfu.h"
#include "camsim/feature.h"
#include "camsim/model.h"
#include "platform/win32/clock.h"

namespace camsim::acpi {
namespace {

namespace werr = platform::device::wire_error;

// Both lines start on, and their levels carry over from one session to the next; opening a session
// resets only powerCycled.
struct Lines {
  bool power = true;
  bool dfu = true;
  bool powerCycled = false;  // in the current session
};

std::mutex g_mutex;  // guards g_log and g_lines
std::vector<LineChange> g_log;
Lines g_lines;

// Compares whole comma-separated items, without trimming spaces. With "power:2,dfu:1", switching
// the DFU line on (value 1) looks for "dfu:1" and fails, while switching it off does not. An empty
// list fails nothing.
bool FailureConfigured(const std::string& failures, bool powerLine, uint32_t value) {
  std::stringstream in(failures);
  std::string item;
  const std::string wanted = std::string(powerLine ? "power:" : "dfu:") + std::to_string(value);
  while (std::getline(in, item, ',')) {
    if (item == "all" || item == wanted) return true;
  }
  return false;
}

FeatureResult Handle(Model& model, const std::shared_ptr<Session>&, const FeatureRequest& request) {
  const std::vector<std::string> cameras = model.CameraIds();
  if (cameras.empty()) return FeatureResult{werr::kFileNotFound, {}};
  const std::string& id = cameras.front();
  platform::device::WireReader in(request.body);

  switch (request.op) {
    case kOpOpen: {
      bool present = false;
      model.WithCamera(id, [&](Camera& c) { present = c.Get(kPresent) == "1"; });
      if (!present) return FeatureResult{werr::kFileNotFound, {}};
      std::lock_guard lock(g_mutex);
      g_lines.powerCycled = false;
      return FeatureResult{};
    }
    case kOpLine: {
      const uint32_t code = in.U32();
      const uint32_t value = in.U32();
      if (!in.ok() || (code != kIoctlPower && code != kIoctlDfu) || (value != 1 && value != 2))
        return FeatureResult{werr::kInvalidParameter, {}};
      const bool powerLine = code == kIoctlPower;
      std::string fail;
      model.WithCamera(id, [&](Camera& c) { fail = c.Get(kFail); });
      const bool failed = FailureConfigured(fail, powerLine, value);
      std::lock_guard lock(g_mutex);
      // Logged before the failure is returned, so refused changes appear in the log too, though
      // they leave the lines as they were.
      g_log.push_back({platform::NowMs(), powerLine, value == 1, failed});
      if (failed) return FeatureResult{werr::kGenFailure, {}};
      if (powerLine) {
        // Only a change from on to off counts. Off then on in one session therefore ends with
        // power on and powerCycled set, which makes the close boot the camera again.
        if (g_lines.power && value == 2) g_lines.powerCycled = true;
        g_lines.power = value == 1;
      } else {
        g_lines.dfu = value == 1;
      }
      return FeatureResult{};
    }
    case kOpClose: {
      Lines lines;
      {
        // Works on a copy so that the mutex is not held during the model calls below.
        std::lock_guard lock(g_mutex);
        lines = g_lines;
      }
      bool gone = false, plugged = false, inDfu = false;
      model.WithCamera(id, [&](Camera& c) {
        gone = c.Get(dfu::kGone) == "1";
        plugged = c.plugged();
        inDfu = c.mode() == Mode::Dfu;
      });
      std::string error;
      // Comes up in `mode`: re-enumerated when it is there, plugged in that mode when it was away.
      auto bootInto = [&](Mode mode) {
        model.Reenumerate(id, mode, &error);
        model.Plug(id, &error);
      };
      if (!lines.power) {
        model.Unplug(id, &error);
      } else if (gone) {
        // A camera that does not come back ignores the lines.
      } else if (!lines.dfu) {
        // A camera already plugged in DFU mode is left alone unless its power was cycled.
        if (!plugged || !inDfu || lines.powerCycled) bootInto(Mode::Dfu);
      } else if (!plugged || inDfu || lines.powerCycled) {
        bootInto(Mode::Normal);
      }
      return FeatureResult{};
    }
    case kOpInstall: {
      uint32_t status = 0;
      model.WithCamera(id, [&](Camera& c) {
        // Base 0 accepts decimal and 0x-prefixed codes; a missing key reads as "0", which is
        // success.
        status = static_cast<uint32_t>(std::strtoul(c.Get(kInstallError, "0").c_str(), nullptr, 0));
        if (status == 0) c.Set(kPresent, "1");
      });
      return FeatureResult{status, {}};
    }
    default:
      return FeatureResult{werr::kNotSupported, {}};
  }
}

}  // namespace

std::vector<LineChange> LineLog() {
  std::lock_guard lock(g_mutex);
  return g_log;
}

void ClearLineLog() {
  std::lock_guard lock(g_mutex);
  g_log.clear();
}

}  // namespace camsim::acpi

CAMSIM_FEATURE(acpi) {
  registry.AddFeature("acpi", camsim::acpi::Handle);
  registry.AddStateKeys({camsim::acpi::kPresent, camsim::acpi::kFail, camsim::acpi::kInstallError});
}
