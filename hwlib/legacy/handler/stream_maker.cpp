#include "hwlib/legacy/handler/stream_maker.h"

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/handler/handler_status.h"

using legacy_handler::kUnit;

StreamSetup LegacyStreamMaker::Setup(const HandlerStreamSetup& s) const {
  StreamSetup setup;
  setup.imageCallback = s.imageCallback;
  setup.profile = s.profile;
  setup.depthOutputType = s.depthOutputType;
  setup.colorOutputType = s.colorOutputType;
  setup.handle = s.handle;
  setup.cameraIndex = s.cameraIndex;
  setup.memoryInitCallback = s.memoryInitCallback;
  setup.getBufferCallback = s.getBufferCallback;
  setup.freeBufferCallback = s.freeBufferCallback;
  setup.userData = s.faceMode;
  setup.processors = m_processors;
  return setup;
}

TZANTO_STATUS LegacyStreamMaker::Finish(std::unique_ptr<Stream> stream,
                                        std::unique_ptr<HandlerStream>& out) {
  const TZANTO_STATUS allocated = stream->AllocateStreamWrapperMemory();
  if (allocated != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return allocated;
  }
  out = std::make_unique<StreamAdapter>(std::move(stream));
  return zantoSuccess;
}

TZANTO_STATUS LegacyStreamMaker::MakeColorStream(const HandlerStreamSetup& setup,
                                                 std::unique_ptr<HandlerStream>& out) {
  if (!m_processors) return zantoNotImplemented;
  return Finish(std::make_unique<ColorStream>(Setup(setup)), out);
}

TZANTO_STATUS LegacyStreamMaker::MakeDepthStream(const HandlerStreamSetup& setup,
                                                 std::unique_ptr<HandlerStream>& out) {
  if (!m_processors) return zantoNotImplemented;
  return Finish(std::make_unique<DepthStream>(Setup(setup)), out);
}

TZANTO_STATUS LegacyStreamMaker::MakeSyncStream(const HandlerStreamSetup& setup,
                                                std::unique_ptr<HandlerStream>& out) {
  if (!m_processors || !m_pairs) return zantoNotImplemented;
  std::unique_ptr<Stream> pair;
  const TZANTO_STATUS made = m_pairs(Setup(setup), pair);
  if (made != zantoSuccess) return made;
  if (!pair) return zantoFailure;
  out = std::make_unique<StreamAdapter>(std::move(pair));
  return zantoSuccess;
}
