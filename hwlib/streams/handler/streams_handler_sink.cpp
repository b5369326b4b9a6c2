#include "hwlib/streams/handler/streams_handler_sink.h"

#include "hwlib/api/base/log_service.h"

using namespace Zanto;

TZANTO_STATUS StreamsHandlerSink::GetColorStreamProfile(TZANTOStreamProfile* out) {
  if (!out) return zantoNullArgument;
  return m_fsm.GetColorStreamProfile(*out);
}

TZANTO_STATUS StreamsHandlerSink::GetDepthStreamProfile(TZANTOStreamProfile* out) {
  if (!out) return zantoNullArgument;
  return m_fsm.GetDepthStreamProfile(*out);
}

TZANTO_STATUS StreamsHandlerSink::QueryPropertyInfo(Property, RangeF32&, float&, float&, bool&) {
  ZLOG_RETURNING(zantoNotImplemented);
  return zantoNotImplemented;
}
