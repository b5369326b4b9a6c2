/*
 * Builds the colour, depth and paired streams that a registration asks for, refusing a kind whose
 * factory is absent. Each request gets a copy of the setup carrying the maker's processor factory;
 * single streams then have their wrapper memory allocated before they are handed over, while the
 * pair comes ready from its own maker.
 */
#include "hwlib/legacy/handler/stream_maker.h"

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/handler/handler_status.h"

using legacy_handler::kUnit;

StreamSetup LegacyStreamMaker::Setup(const StreamSetup& s) const {
  StreamSetup setup = s;
  setup.processors = m_processors;
  return setup;
}

TZANTO_STATUS LegacyStreamMaker::Finish(std::unique_ptr<Stream> stream,
                                        std::unique_ptr<Stream>& out) {
  // On failure the local owner destroys the stream and out is left as it was.
  const TZANTO_STATUS allocated = stream->AllocateStreamWrapperMemory();
  if (allocated != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return allocated;
  }
  out = std::move(stream);
  return zantoSuccess;
}

TZANTO_STATUS LegacyStreamMaker::MakeColorStream(const StreamSetup& setup,
                                                 std::unique_ptr<Stream>& out) {
  if (!m_processors) return zantoNotImplemented;
  return Finish(std::make_unique<ColorStream>(Setup(setup)), out);
}

TZANTO_STATUS LegacyStreamMaker::MakeDepthStream(const StreamSetup& setup,
                                                 std::unique_ptr<Stream>& out) {
  if (!m_processors) return zantoNotImplemented;
  return Finish(std::make_unique<DepthStream>(Setup(setup)), out);
}

TZANTO_STATUS LegacyStreamMaker::MakeSyncStream(const StreamSetup& setup,
                                                std::unique_ptr<Stream>& out) {
  if (!m_processors || !m_pairs) return zantoNotImplemented;
  std::unique_ptr<Stream> pair;
  const TZANTO_STATUS made = m_pairs(Setup(setup), pair);
  if (made != zantoSuccess) return made;
  // A pair maker that reports success without a stream counts as failed, so success here means out
  // holds a stream.
  if (!pair) return zantoFailure;
  out = std::move(pair);
  return zantoSuccess;
}
