#include "service/com/jv3d_data_enum.h"

#include <cstring>

#include "service/common/com_values.h"
#include "service/common/scope_log.h"

namespace {
// The profile list's scope texts. They are fixed: the service log's readers know each operation
// by them, so they stay as written here whatever this compiler calls the functions.
namespace enum_text {
constexpr const char* kConstructor =
    "CJv3dDataEnum::CJv3dDataEnum(int, unsigned int, const "
    "std::shared_ptr<nox::CaptureDeviceBase> &)";
constexpr const char* kDestructor = "CJv3dDataEnum::~CJv3dDataEnum()";
constexpr const char* kGetNext = "long __stdcall CJv3dDataEnum::GetNext(_JvProfileInfo *)";
}  // namespace enum_text
}  // namespace

CJv3dDataEnum::CJv3dDataEnum(int isAdaptive, unsigned int clientPriority,
                             const std::shared_ptr<nox::CaptureDeviceBase>& device)
    : m_profiles(
          device->Profiles(isAdaptive == 1, static_cast<nox::ClientPriorityType>(clientPriority))) {
  nox::ScopeLog scope(enum_text::kConstructor);
}

CJv3dDataEnum::~CJv3dDataEnum() { nox::ScopeLog scope(enum_text::kDestructor); }

HRESULT CJv3dDataEnum::GetNext(_JvProfileInfo* pDataDesc) {
  nox::ScopeLog scope(enum_text::kGetNext);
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
