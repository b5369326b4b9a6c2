// The dynamic depth frame rate: the rates a running depth stream may switch to, and the switch
// itself through the camera's dynamic-frame-rate property. A relative-infrared stream runs at
// twice its importer's rate, so its rates are compared with half the stream's and a requested
// rate is doubled before it is sent.
#include <algorithm>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

TZANTO_STATUS StreamsHandlerFSM::SetDynamicFps(int rate) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!legacy_handler::DepthStreams(m_state)) {
    ZantoLog(LogLevel_Debug, "SetDynamicFps failed - no stream of depth");
    return zantoFailure;
  }
  Stream* stream = DepthOrSyncStream();
  if (stream && stream->profile().depthFormat == DepthFormat_RelativeIR) rate *= 2;
  ZANTOHal* hal = Hal();
  const TZANTO_STATUS status =
      hal ? hal->SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, static_cast<float>(rate))
          : zantoNotInitialized;
  if (status != zantoSuccess) {
    ZantoLog(LogLevel_Debug,
             FormatBounded("SetDynamicFps returned error %d", static_cast<int>(status)));
    return status;
  }
  m_dynamicFps.store(rate);
  return zantoSuccess;
}

DynamicFpsData StreamsHandlerFSM::GetCurrDynamicFpsData() {
  DynamicFpsData data{};
  std::fill(std::begin(data.fps), std::end(data.fps), -1);
  // The stream is read under the camera mutex: a close on another thread deletes it.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!legacy_handler::DepthStreams(m_state)) return data;
  Stream* stream = DepthOrSyncStream();
  if (!stream) return data;
  const TDepthFormat format = stream->profile().depthFormat;
  int rate = stream->profile().fps;
  if (format == DepthFormat_RelativeIR) rate /= 2;
  const std::span<const int> rates = legacy_handler::DynamicFpsRates(format);
  std::copy(rates.begin(), rates.end(), data.fps);
  data.count = static_cast<int32_t>(rates.size());
  // The table descends: dropping the leading rates above the stream's leaves those not above it.
  const int rounds = data.count;
  for (int round = 0; round < rounds && data.count > 0 && data.fps[0] > rate; ++round) {
    std::copy(data.fps + 1, data.fps + data.count, data.fps);
    data.fps[data.count - 1] = -1;
    --data.count;
  }
  return data;
}
