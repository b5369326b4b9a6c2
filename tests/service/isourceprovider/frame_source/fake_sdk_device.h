// An SDK device whose property calls answer from a table and record what they were sent; every
// other call fails, so a source that reaches for more than its properties shows up.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_status.h"

namespace tessaview_test {

// Answers property reads from public tables and logs property writes. A test fills the answers and
// status fields before the call and reads the two logs after it. A negative status means failure,
// and a failed query leaves the caller's output as it was. Nothing is locked here, so callers on
// several threads must take turns.
class FakeSdkDevice final : public QVRCapture::Device {
 public:
  struct Answer {
    qvrStatus status = 0;
    float value = 0;  // left untouched when status is negative
  };

  QVRBase* QueryInstance(int) override { return nullptr; }
  void Release() override {}
  qvrStatus QueryDeviceInfo(QVRCapture::DeviceInfo* info) override {
    if (deviceInfoStatus >= 0) *info = deviceInfo;
    return deviceInfoStatus;
  }
  QVRProjection* CreateProjection() override { return nullptr; }
  int QueryStreamProfileSetNum(QVRCapture::StreamType) override { return 0; }
  qvrStatus QueryStreamProfileSet(QVRCapture::StreamType, int, StreamProfileSet*) override {
    return -3;
  }
  int IsStreamProfileSetValid(StreamProfileSet*) override { return 0; }
  qvrStatus SetStreamProfileSet(StreamProfileSet*) override { return -1; }
  qvrStatus ReadStreamsAsync(QVRCapture::StreamType, QVRCapture::Sample*, QVRSyncPoint**) override {
    return -1;
  }
  // A property without an entry fails with -1, so a test must script each one it wants answered. A
  // positive status delivers its value just as 0 does.
  qvrStatus QueryProperty(Property property, float* value) override {
    auto it = answers.find(property);
    if (it == answers.end()) return -1;
    if (it->second.status >= 0) *value = it->second.value;
    return it->second.status;
  }
  qvrStatus SetPropertyAuto(Property property, int ifauto) override {
    autoSets.emplace_back(property, ifauto);
    return setStatus;
  }
  // Logged whatever the status: with setStatus at -203 the caller sees a failure, yet the entry is
  // in sets.
  qvrStatus SetProperty(Property property, float value) override {
    sets.emplace_back(property, value);
    return setStatus;
  }
  // For another property a good status comes back with the record unwritten, so the caller keeps
  // its initial contents.
  qvrStatus QueryPropertyInfo(Property property, PropertyInfo* info) override {
    if (infoStatus >= 0 && property == PROPERTY_COLOR_EXPOSURE) *info = exposureInfo;
    return infoStatus;
  }
  qvrStatus QueryPropertyAuto(Property, int*) override { return -1; }
  void ResetProperties(QVRCapture::StreamType) override {}
  void RestorePropertiesUponFocus() override {}

  QVRCapture::DeviceInfo deviceInfo{};
  qvrStatus deviceInfoStatus = -1;
  std::map<Property, Answer> answers;
  PropertyInfo exposureInfo{};
  qvrStatus infoStatus = -1;
  // Shared by SetProperty and SetPropertyAuto.
  qvrStatus setStatus = 0;
  std::vector<std::pair<Property, float>> sets;
  std::vector<std::pair<Property, int>> autoSets;
};

}  // namespace tessaview_test
