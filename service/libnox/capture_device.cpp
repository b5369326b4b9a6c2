/*
 * Passes each request on to one of two objects: the camera wrapper answers for the camera itself
 * and its properties, the stream-pin manager for clients, profiles, power states and streaming
 * updates. Only pausing and resuming involve both, and there the order matters. Nothing is caught
 * here, so an exception from either object reaches the caller.
 */
#include "service/libnox/capture_device.h"

#include "primitives/service/vexa.h"
#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace nox {

// Both pointers are used in the initializers, so neither may be null. The manager is made last,
// from the same wrapper this object keeps.
CaptureDevice::CaptureDevice(const std::shared_ptr<ICameraWrapper>& cameraWrapper,
                             const std::shared_ptr<ICamera>& camera)
    : m_cameraWrapper(cameraWrapper),
      m_deviceInfo(cameraWrapper->QueryPldBuffer()),
      m_camera(camera),
      m_streamPinManager(camera->CreateStreamPinManager(cameraWrapper)) {
  NOX_SCOPE_LOG();
  const auto status = vexa::service::vexaInit();
  // A non-zero status is only logged; the device is constructed all the same.
  if (status != 0) TSSDK_LOG(qvrlog::kWarn, "vexaInit failed: %d", static_cast<int>(status));
}

CaptureDevice::~CaptureDevice() {
  NOX_SCOPE_LOG();
  // Done in the body, while m_cameraWrapper and m_camera are still held, so the manager is torn
  // down before this object lets go of the wrapper it was made with.
  m_streamPinManager.reset();
}

std::u16string CaptureDevice::Name() const {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->Name();
}

std::vector<ProfileInfo> CaptureDevice::Profiles(bool adaptive, ClientPriorityType priority) {
  NOX_SCOPE_LOG();
  return m_streamPinManager->Profiles(adaptive, priority);
}

std::shared_ptr<ActiveStreamClientBase> CaptureDevice::AddClient(
    const StreamStartParameters& parameters) {
  NOX_SCOPE_LOG();
  return m_streamPinManager->AddClient(parameters);
}

bool CaptureDevice::IsStreamProfileSetValid(const ProfileSet& profileSet) {
  NOX_SCOPE_LOG();
  // The wrapper works on a copy, so nothing it does to its argument can reach the caller's set.
  ProfileSet copy = profileSet;
  return m_cameraWrapper->IsStreamProfileSetValid(copy);
}

std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
CaptureDevice::SubscribeClientStreamingUpdate(
    std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber) {
  NOX_SCOPE_LOG();
  return m_streamPinManager->SubscribeClientStreamingUpdate(subscriber);
}

ClientsNotification::DeviceStreamingInfo CaptureDevice::QueryDeviceStreamingInfo() {
  NOX_SCOPE_LOG();
  return m_streamPinManager->QueryDeviceStreamingInfo();
}

_DeviceBaseInfo CaptureDevice::GetDeviceInfo() const {
  NOX_SCOPE_LOG();
  // Returns the record read at construction; unlike Name, this does not ask the wrapper again.
  return m_deviceInfo;
}

void CaptureDevice::SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                                  QVRPowerState::State state) {
  NOX_SCOPE_LOG();
  m_streamPinManager->SetPowerState(clientId, streamType, state);
}

// Takes no client id, unlike SetPowerState: the question is put per stream type.
QVRPowerState::State CaptureDevice::QueryPowerState(QVRCapture::StreamType streamType) {
  NOX_SCOPE_LOG();
  return m_streamPinManager->QueryPowerState(streamType);
}

// Failure comes back as the wrapper's status; the pointer is handed on unchecked.
qvrStatus CaptureDevice::QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) {
  return m_cameraWrapper->QueryPlatformCameraInfo(info);
}

qvrStatus CaptureDevice::SetPlatformCameraResolution(bool rectified, _JvResolution resolution) {
  return m_cameraWrapper->SetPlatformCameraResolution(rectified, resolution);
}

QVRCapture::DeviceModel CaptureDevice::DeviceModel() const {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->DeviceModel();
}

QVRCapture::Device::PropertyInfo CaptureDevice::QueryPropertyInfo(unsigned int property) {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->QueryPropertyInfo(property);
}

float CaptureDevice::QueryProperty(unsigned int property) {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->QueryProperty(property);
}

std::pair<bool, float> CaptureDevice::QueryPropertyAuto(unsigned int property) {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->QueryPropertyAuto(property);
}

// Mode and value go down in one call, and neither is checked here.
void CaptureDevice::SetPropertyAuto(unsigned int property, int ifAuto, float value) {
  NOX_SCOPE_LOG();
  m_cameraWrapper->SetPropertyAuto(property, ifAuto, value);
}

void CaptureDevice::SetProperty(unsigned int property, float value) {
  NOX_SCOPE_LOG();
  m_cameraWrapper->SetProperty(property, value);
}

unsigned int CaptureDevice::GetSerializedProjectionSize() {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->GetSerializedProjectionSize();
}

// A separate wrapper call from the size query, with no lock held across the two; the vector
// carries its own length.
std::vector<unsigned char> CaptureDevice::GetSerializedProjectionData() {
  NOX_SCOPE_LOG();
  return m_cameraWrapper->GetSerializedProjectionData();
}

// This class records neither the saved values nor that it is paused, so the caller has to pair
// this with ResumeStreams and keep the two in order.
void CaptureDevice::PauseStreams() {
  NOX_SCOPE_LOG();
  // A failing save raises before the pins stop: they keep running.
  m_cameraWrapper->StoreProperties();
  m_streamPinManager->Pause();
}

void CaptureDevice::ResumeStreams() {
  NOX_SCOPE_LOG();
  // A failing restore raises before the pins restart: they stay paused.
  m_cameraWrapper->RestoreProperties();
  // By now the properties are back, so the pins restart with the restored settings in place.
  m_streamPinManager->Resume();
}

// Concerns the pin manager alone: no property is saved or restored here, and ResumeStreams does
// not call it, so the caller must.
void CaptureDevice::Resumed() {
  NOX_SCOPE_LOG();
  m_streamPinManager->Resumed();
}

}  // namespace nox
