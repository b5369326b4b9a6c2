/*
 * Both profile getters reject a null pointer with zantoNullArgument, because the state machine
 * takes a reference and writes the profile through it.
 */
#include "hwlib/streams/handler/streams_handler_sink.h"

using namespace Zanto;

TZANTO_STATUS StreamsHandlerSink::GetColorStreamProfile(TZANTOStreamProfile* out) {
  if (!out) return zantoNullArgument;
  return m_fsm.GetColorStreamProfile(*out);
}

TZANTO_STATUS StreamsHandlerSink::GetDepthStreamProfile(TZANTOStreamProfile* out) {
  if (!out) return zantoNullArgument;
  return m_fsm.GetDepthStreamProfile(*out);
}
