// The depth frame rate changed while depth streams: the rates the running depth stream allows and
// the change itself, through the camera's dynamic-frame-rate control. A relative-infrared stream
// runs at twice the rate the importer registered, so its rates are compared with half the
// stream's rate and a requested rate is doubled before it is sent.
#include <algorithm>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/properties.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

namespace zanto_streams {

void RemoveRatesAboveCurrent(DynamicFpsData& data, int current) {
  const int rounds = data.count;
  for (int round = 0; round < rounds; ++round) {
    if (data.count <= 0 || data.fpsList[0] <= current) continue;
    for (int i = 1; i < data.count; ++i) data.fpsList[i - 1] = data.fpsList[i];
    data.fpsList[data.count - 1] = -1;
    --data.count;
  }
}

}  // namespace zanto_streams

DynamicFpsData StreamsHandlerFSM::GetCurrDynamicFpsData() {
  DynamicFpsData data{};
  std::fill(std::begin(data.fpsList), std::end(data.fpsList), -1);
  // The stream is read under the camera mutex: an unregistration on another thread deletes it.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!IsDepthStreaming()) return data;
  Stream* stream = m_depthStream.load();
  if (!stream) stream = m_syncStream.load();
  if (!stream) return data;
  const TDepthFormat format = stream->profile().depthFormat;
  const int rate = stream->profile().fps;
  const std::span<const int> rates = zanto_streams::DynamicFpsRates(format);
  if (rates.empty()) return data;
  std::copy(rates.begin(), rates.end(), data.fpsList);
  data.count = static_cast<int32_t>(rates.size());
  zanto_streams::RemoveRatesAboveCurrent(data, format == DepthFormat_RelativeIR ? rate / 2 : rate);
  return data;
}

TZANTO_STATUS StreamsHandlerFSM::SetDynamicFps(int fps) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!IsDepthStreaming()) {
    ZLOG_WARN("SetDynamicFps failed - no stream of depth");
    return zantoFailure;
  }
  Stream* stream = m_depthStream.load();
  if (!stream) stream = m_syncStream.load();
  if (stream && stream->profile().depthFormat == DepthFormat_RelativeIR) fps *= 2;
  CompositeZANTOHal* hal = Hal();
  const TZANTO_STATUS status =
      hal ? hal->SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, static_cast<float>(fps))
          : zantoNotInitialized;
  if (status != zantoSuccess) {
    ZLOG_WARN("SetDynamicFps returned error " << status);
    return status;
  }
  m_dynamicFps.store(fps);
  return zantoSuccess;
}
