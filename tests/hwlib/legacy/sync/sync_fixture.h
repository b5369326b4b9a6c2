// What the synchronised-stream tests share: a camera host whose settings and in-use flags the
// test sets, and the configuration file of the test's system root.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "hwlib/legacy/base/config_reader.h"
#include "hwlib/legacy/sync/sync_camera.h"
#include "platform/win32/paths.h"

namespace legacysync {

using namespace Zanto;

// Holds the camera state in public members, which tests change directly. Both property queries
// return queryStatus first when it is not zantoSuccess, leaving the caller's outputs untouched.
class FakeCamera : public SyncCameraHost {
 public:
  std::recursive_mutex mutex;
  bool inUse[2] = {false, false};
  bool autoExposure = true;
  float exposure = -6;
  float motionVsRange = 0;
  int integrationTime = 10;
  TZANTO_STATUS queryStatus = zantoSuccess;
  int integrationReads = 0;

  std::recursive_mutex& CameraMutex() override { return mutex; }
  bool IsInUse(int part) override { return part >= 0 && part < 2 && inUse[part]; }
  TZANTO_STATUS QueryProperty(Property property, float& value) override {
    if (queryStatus != zantoSuccess) return queryStatus;
    // A property other than these two also reports success but leaves value as the caller set it.
    if (property == ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE) value = motionVsRange;
    if (property == ZANTO_PROPERTY_COLOR_EXPOSURE) value = exposure;
    return zantoSuccess;
  }
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override {
    if (queryStatus != zantoSuccess) return queryStatus;
    // Colour exposure is the one property that has an automatic mode here.
    if (property != ZANTO_PROPERTY_COLOR_EXPOSURE) return zantoNotSupported;
    isAuto = autoExposure;
    value = exposure;
    return zantoSuccess;
  }
  TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) override {
    ++integrationReads;
    time = integrationTime;
    return zantoSuccess;
  }
};

inline void WriteConfig(const std::string& body) {
  namespace fs = std::filesystem;
  const fs::path file = platform::TranslatePath(std::string_view(kConfigFilePath));
  fs::create_directories(file.parent_path());
  // Replaces whatever the file held. The output stream is a temporary that closes at the end of
  // the statement, so a reader that opens the file afterwards finds the whole text.
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<config>\n" << body << "</config>\n";
}

}  // namespace legacysync
