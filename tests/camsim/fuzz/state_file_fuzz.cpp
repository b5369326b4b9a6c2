// camsim's camera state file ("<id>.state") as a user may have edited it: any contents either load
// as a camera or are refused with an error naming the file (and the file is left as it was); a
// loaded camera lists its interfaces, shows its state and saves it again in a form that loads back
// the same.
//
// Input: the file contents.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "camsim/camera.h"
#include "camsim/model.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = tsfuzz::Environment() + "/state-fuzz";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  TS_FUZZ_CHECK(tsfuzz::WriteFile(dir + "/cam0.state", std::span<const uint8_t>(data, size)));

  std::string first;
  std::unique_ptr<camsim::Model> loaded;
  try {
    loaded = std::make_unique<camsim::Model>(dir);
  } catch (const std::runtime_error& refused) {
    TS_FUZZ_CHECK(std::string(refused.what()).find("cam0.state") != std::string::npos);
    return 0;
  }
  {
    camsim::Model& model = *loaded;
    for (const std::string& id : model.CameraIds()) {
      model.Interfaces();
      const auto text = model.StateText(id, nullptr);
      TS_FUZZ_CHECK(text.has_value());
      first = *text;
      // A change through the model saves the camera.
      TS_FUZZ_CHECK(model.SetState(id, camsim::key::kLocation, "Port_#0002.Hub_#0001", nullptr));
      first = model.StateText(id, nullptr).value_or("");
    }
  }
  loaded.reset();
  if (!first.empty()) {
    camsim::Model again(dir);
    const auto ids = again.CameraIds();
    TS_FUZZ_CHECK(ids.size() == 1);
    TS_FUZZ_CHECK(again.StateText(ids[0], nullptr).value_or("") == first);
  }
  return 0;
}
