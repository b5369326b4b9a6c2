/*
 * Hands m_multiCamera and the module's event-log function to a newly created ZantoMultiCamService.
 */
#include "service/host/jv_service_module.h"
#include "service/host/zanto_multi_cam_plugin.h"

std::unique_ptr<nox::IService> MultiCamServiceModule::CreateService() {
  return std::make_unique<nox::ZantoMultiCamService>(ServiceEventLogSink(), m_multiCamera);
}
