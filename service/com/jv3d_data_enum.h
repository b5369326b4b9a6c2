// The profiles a client may ask a camera for, as one snapshot taken when the enumerator is made
// and handed out one per GetNext, forward only. It keeps no hold on the capture device.
// One enumerator is read from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "service/common/com_object.h"
#include "service/common/capture_device_base.h"

class CJv3dDataEnum final : public nox::UnknownBase<IJv3dDataEnum, &IID_IJv3dDataEnum> {
 public:
  // The adaptive list only for isAdaptive exactly 1. The device's exceptions leave.
  CJv3dDataEnum(int isAdaptive, unsigned int clientPriority,
                const std::shared_ptr<nox::CaptureDeviceBase>& device);
  ~CJv3dDataEnum() override;

  // S_OK and the next profile; S_FALSE and a zeroed record at the end. A profile whose format has
  // no COM value answers E_FAIL, record untouched, and is skipped.
  HRESULT STDMETHODCALLTYPE GetNext(_JvProfileInfo* pDataDesc) override;

 private:
  std::vector<nox::ProfileInfo> m_profiles;
  size_t m_cursor = 0;
};
