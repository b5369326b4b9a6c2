#include "service/com/jv3d_data_enum.h"

#include <cstring>

#include "service/common/com_values.h"
#include "service/common/scope_log.h"

CJv3dDataEnum::CJv3dDataEnum(int isAdaptive, unsigned int clientPriority,
                             const std::shared_ptr<nox::CaptureDeviceBase>& device)
    : m_profiles(
          device->Profiles(isAdaptive == 1, static_cast<nox::ClientPriorityType>(clientPriority))) {
  nox::ScopeLog scope(
      "CJv3dDataEnum::CJv3dDataEnum(int, unsigned int, const "
      "std::shared_ptr<nox::CaptureDeviceBase> &)");
}

CJv3dDataEnum::~CJv3dDataEnum() { nox::ScopeLog scope("CJv3dDataEnum::~CJv3dDataEnum()"); }

HRESULT CJv3dDataEnum::GetNext(_JvProfileInfo* pDataDesc) {
  nox::ScopeLog scope("long __stdcall CJv3dDataEnum::GetNext(_JvProfileInfo *)");
  return nox::com::SafeExecuteEx([this, pDataDesc]() -> HRESULT {
    if (!pDataDesc) return E_POINTER;
    if (m_cursor >= m_profiles.size()) {
      std::memset(pDataDesc, 0, sizeof *pDataDesc);
      return S_FALSE;
    }
    // The cursor passes the profile first, so one without a COM format is skipped, not repeated.
    const nox::ProfileInfo& profile = m_profiles[m_cursor++];
    *pDataDesc = ToJvProfileInfo(profile);
    return S_OK;
  });
}
