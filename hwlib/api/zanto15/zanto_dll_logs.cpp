// The camera object's log-event callbacks, carried by the device manager.
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/zanto_dll.h"

namespace Zanto {

TZANTO_STATUS CZANTO_DLL::RegisterLogEventCallback(LogEventCallback callback, void* context) {
  return Manager::Instance()->RegisterLogEventCallback(callback, context);
}

TZANTO_STATUS CZANTO_DLL::UnRegisterLogEventCallback(LogEventCallback callback, void* context) {
  return Manager::Instance()->UnRegisterLogEventCallback(callback, context);
}

}  // namespace Zanto
