// The seam behind PerceptionFrameProviderManagerService: the manager of the process (the
// perception host's stand-in) installs a backend; without one every static fails with
// E_SERVICE_NOT_ACTIVE. Calls reach the backend on the caller's thread.
#pragma once

#include "platform/winrt/perception.h"

namespace platform::winrt {

class PerceptionManagerBackend {
 public:
  virtual ~PerceptionManagerBackend() = default;
  virtual HRESULT RegisterFrameProviderInfo(perception::IPerceptionFrameProviderManager* manager,
                                            perception::IPerceptionFrameProviderInfo* info) = 0;
  virtual HRESULT UnregisterFrameProviderInfo(perception::IPerceptionFrameProviderManager* manager,
                                              perception::IPerceptionFrameProviderInfo* info) = 0;
  virtual HRESULT RegisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager* manager,
      perception::IPerceptionFaceAuthenticationGroup* group) = 0;
  virtual HRESULT UnregisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager* manager,
      perception::IPerceptionFaceAuthenticationGroup* group) = 0;
  virtual HRESULT RegisterCorrelationGroup(perception::IPerceptionFrameProviderManager* manager,
                                           perception::IPerceptionCorrelationGroup* group) = 0;
  virtual HRESULT UnregisterCorrelationGroup(perception::IPerceptionFrameProviderManager* manager,
                                             perception::IPerceptionCorrelationGroup* group) = 0;
  virtual HRESULT UpdateAvailabilityForProvider(perception::IPerceptionFrameProvider* provider,
                                                boolean available) = 0;
  virtual HRESULT PublishFrameForProvider(perception::IPerceptionFrameProvider* provider,
                                          perception::IPerceptionFrame* frame) = 0;
};

// Installs `backend` (null removes it). The caller keeps it alive while installed; removing it
// waits until no call is inside it.
void SetPerceptionManagerBackend(PerceptionManagerBackend* backend);

}  // namespace platform::winrt
