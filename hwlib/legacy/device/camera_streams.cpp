/*
 * Holds the process-wide stream layer and the fallback that stands in while none is installed.
 * GetStreamLayer hands out the installed layer or the fallback, so its callers need no null check;
 * streams made by the fallback answer with error statuses, false, null or -1. The installed
 * pointer is only borrowed: nothing here deletes it, so a layer has to outlive its last use.
 */
#include "hwlib/legacy/device/camera_streams.h"

#include <atomic>

namespace {

// What a slot has while no stream layer is installed: every row fails with a status.
class UnwiredCameraStreams final : public CameraStreams {
 public:
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoNotImplemented; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoNotImplemented; }
  void FinishClose(int) override {}
  TZANTO_STATUS SetRestrictedAbilities(bool) override { return zantoNotImplemented; }
  TZANTO_STATUS RegisterStream(ImageCallback, MemoryInitCallback, GetBufferCallback,
                               FreeBufferCallback, const TZANTOStreamProfile&,
                               int& handle) override {
    // Set even though the call fails, so a caller that ignores the status does not go on with an
    // uninitialised handle.
    handle = -1;
    return zantoNotImplemented;
  }
  TZANTO_STATUS UnRegisterStream(int) override { return zantoNotImplemented; }
  TZANTO_STATUS GetFrame(int) override { return zantoNotImplemented; }
  TZANTO_STATUS ReleaseFrame(TZANTOStreamWrapper*) override { return zantoNotImplemented; }
  int GetNumberOfCameraProfiles() override { return -1; }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile*) override {
    return zantoNotImplemented;
  }
  TZANTO_STATUS SetDynamicFps(int) override { return zantoNotImplemented; }
  DynamicFpsData GetCurrDynamicFpsData() override {
    DynamicFpsData data{};
    // Zero initialisation alone would read as a rate of 0, so each entry is overwritten with -1.
    for (int32_t& fps : data.fps) fps = -1;
    return data;
  }
  TZANTO_STATUS QueryProperty(Property, float&) override { return zantoNotImplemented; }
  TZANTO_STATUS QueryPropertyAuto(Property, bool&, float&) override { return zantoNotImplemented; }
  TZANTO_STATUS SetProperty(Property, float) override { return zantoNotImplemented; }
  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32&, float&, float&, bool&) override {
    return zantoNotImplemented;
  }
  TZANTO_STATUS SetPropertyAuto(Property, bool, float) override { return zantoNotImplemented; }
  TZANTO_STATUS ReadAllProperties(AllProperties&) override { return zantoNotImplemented; }
  TZANTO_STATUS WriteAllProperties(const AllProperties&) override { return zantoNotImplemented; }
  Projection* GetProjection() override { return nullptr; }
  bool ProjectionHasCalibration() override { return false; }
  // Differs from the other rows because MediaContext promises zantoNotSupported when there is no
  // projection to answer.
  TZANTO_STATUS QueryProjectionProperty(Property, float&) override { return zantoNotSupported; }
  StreamSink* GetStreamSink() override { return nullptr; }
};

class UnwiredStreamLayer final : public StreamLayer {
 public:
  std::unique_ptr<CameraStreams> MakeCameraStreams(CameraSlot&) override {
    return std::make_unique<UnwiredCameraStreams>();
  }
  TZANTO_STATUS Mirror(MirrorKind, TZANTOStreamWrapper*, void*, int) override {
    return zantoNotImplemented;
  }
};

UnwiredStreamLayer g_unwired;
std::atomic<StreamLayer*> g_installed{nullptr};

}  // namespace

StreamLayer& GetStreamLayer() {
  StreamLayer* layer = g_installed.load(std::memory_order_acquire);
  return layer ? *layer : g_unwired;
}

// Null brings the fallback back for later GetStreamLayer calls. The release store pairs with the
// acquire load there, so a reader that sees the pointer also sees the finished layer.
void SetStreamLayer(StreamLayer* layer) { g_installed.store(layer, std::memory_order_release); }

// Succeeds only from the empty state: with none installed, a call with A returns true, and a
// following call with B returns false and leaves A in place.
bool InstallStreamLayerIfNone(StreamLayer* layer) {
  StreamLayer* none = nullptr;
  return g_installed.compare_exchange_strong(none, layer, std::memory_order_acq_rel);
}
