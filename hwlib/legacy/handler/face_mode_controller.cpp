/*
 * Entry stores its own copy of the profile before raising the atomic flag that IsActive reads.
 */
#include "hwlib/legacy/handler/face_mode_controller.h"

#include "hwlib/legacy/base/log_service.h"

TZANTO_STATUS FaceModeController::EnterFaceMode(const TZANTOStreamProfile& profile) {
  ZantoLog(LogLevel_Debug, "Enter face mode");
  m_profile = profile;
  m_active.store(true);
  return static_cast<TZANTO_STATUS>(m_resultCode);
}
