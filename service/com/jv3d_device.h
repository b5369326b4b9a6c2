// The service's COM object for one camera (IJv3dDevice), made anew by every
// IJv3dCamera::GetDevice. It forwards each call to the camera's capture device, which it holds
// weakly: each call takes a strong reference for its own duration, and once the capture device is
// gone every call that reaches it answers 0x80000037.
//
// Every method checks the pointers it cannot do without first (debug-level message, E_POINTER,
// nothing else done), then runs its body inside nox::com::SafeExecuteEx; a completed body is
// S_OK, a camera failure its SDK status used as the HRESULT.
#pragma once

#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/common/com_object.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/client_streaming_notification.h"

// The COM record of a streaming picture: at most its first four streams, which is all the record
// holds; the count says how many were copied.
_JvDeviceStreamingInfo ToJvDeviceStreamingInfo(
    const nox::ClientsNotification::DeviceStreamingInfo& info);

class CJv3dDevice final : public nox::UnknownBase<IJv3dDevice, &IID_IJv3dDevice> {
 public:
  explicit CJv3dDevice(const std::shared_ptr<nox::CaptureDeviceBase>& device);
  ~CJv3dDevice() override;

  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG isAdaptive, UINT clientPriority,
                                        IJv3dDataEnum** ppDataEnum) override;
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG clientId, LONG isAdaptive, LONG sync,
                                      VARIANT streamsProfileInfo, IJv3dBufferCb* pBufCb,
                                      UINT clientPriority,
                                      IJv3dActiveStream** ppActiveStream) override;
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT streamsProfileInfo, LONG sync,
                                                    LONG* isValid) override;
  HRESULT STDMETHODCALLTYPE SetPowerState(ULONGLONG clientId, UINT streamId, UINT state) override;
  HRESULT STDMETHODCALLTYPE QueryPowerState(UINT streamId, UINT* state) override;
  HRESULT STDMETHODCALLTYPE QueryPropertyInfo(INT prop, FLOAT* min, FLOAT* max, FLOAT* step,
                                              FLOAT* def, INT* isAuto) override;
  HRESULT STDMETHODCALLTYPE QueryProperty(INT prop, FLOAT* value) override;
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(INT prop, INT ifauto, FLOAT value) override;
  HRESULT STDMETHODCALLTYPE QueryPropertyAuto(INT prop, INT* ifauto, FLOAT* value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(INT prop, FLOAT value) override;
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionSize(INT* size) override;
  // `data` must be a one-dimensional byte array at least as long as the data; otherwise
  // E_INVALIDARG with nothing written.
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(INT* size, VARIANT* data) override;
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo* devInfo) override;
  // The handler hears the current picture before this returns, then every change until the
  // subscription object's last release.
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb* deviceDataHandler,
      IJv3dClientStreamingUpdatesSubscription** ppClientStreamingUpdatesSubscription) override;
  HRESULT STDMETHODCALLTYPE QueryDeviceStreamingInfo(_JvDeviceStreamingInfo* info) override;
  // A non-zero device status is the call's HRESULT.
  HRESULT STDMETHODCALLTYPE QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) override;
  HRESULT STDMETHODCALLTYPE SetPlatformCameraResolution(LONG rectified,
                                                        _JvResolution resolution) override;

 private:
  // std::bad_weak_ptr once the capture device is gone.
  std::shared_ptr<nox::CaptureDeviceBase> Device() const;

  std::weak_ptr<nox::CaptureDeviceBase> m_device;
};

// The client's hold on one streaming-update subscription; releasing it is the only operation.
class CJv3dClientStreamingUpdatesSubscription final
    : public nox::UnknownBase<IJv3dClientStreamingUpdatesSubscription,
                              &IID_IJv3dClientStreamingUpdatesSubscription> {
 public:
  CJv3dClientStreamingUpdatesSubscription(
      std::shared_ptr<IJv3dClientsStreamingStatusCb> handler,
      std::shared_ptr<nox::CaptureDeviceBase::IClientStreamingUpdatesSubscription> subscription);
  // The device stops calling the handler before the handler's reference goes.
  ~CJv3dClientStreamingUpdatesSubscription() override;

 private:
  std::shared_ptr<IJv3dClientsStreamingStatusCb> m_handler;
  std::shared_ptr<nox::CaptureDeviceBase::IClientStreamingUpdatesSubscription> m_subscription;
};
