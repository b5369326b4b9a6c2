/*
 * Connect and disconnect events post the same request, their path unused, since the enumeration it
 * triggers compares the whole camera list. A failed enumeration is logged inside the queue's
 * callback, so a later event can try again. Suspend and resume call the platform directly on the
 * caller's thread.
 */
#include "service/host/multi_cam_service.h"

#include "service/common/text.h"

namespace nox {

MultiCamServiceBase::MultiCamServiceBase(const EventLogFunction& eventLog)
    : m_eventLog(eventLog),
      m_requests([this](int) {
        try {
          EnumerateDevices();
        } catch (const std::exception& e) {
          TSSDK_LOG_TEXT(qvrlog::kError, e.what());
        }
      }),
      m_platform(Platform::Instance()) {}

MultiCamServiceBase::~MultiCamServiceBase() {
  // Repeats the derived destructor's call, and covers a derived constructor that threw, whose
  // destructor does not run.
  StopRequests();
  try {
    m_platform.RemoveAllDevices();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void MultiCamServiceBase::StopRequests() {
  try {
    m_requests.Stop();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void MultiCamServiceBase::OnConnect(std::u16string) { m_requests.Post(0, false); }

void MultiCamServiceBase::OnDisconnect(std::u16string) { m_requests.Post(0, false); }

void MultiCamServiceBase::OnSuspend() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    m_platform.PauseAllDevices();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
  }
}

void MultiCamServiceBase::OnResume() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    m_platform.ResumeAllDevices();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    if (m_eventLog) m_eventLog(Utf8ToWide(e.what()), 4);
  }
}

}  // namespace nox
