/*
 * Gives layers one shared way to decline: log, then answer 1080.
 */
#include "hwlib/legacy/hal/declining_hal.h"

#include "hwlib/legacy/base/log_service.h"

TZANTO_STATUS DecliningHal::Decline() {
  ZANTO_FAILURE_LINE(m_unit);
  return zantoNotImplemented;
}
