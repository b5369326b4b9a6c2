// The streams of the older stream layer the state machine owns: the colour and depth streams of
// hwlib/legacy/streams made with the processor factory the maker is handed, and the synchronised
// pair through a maker of its own. What the maker is not given (a processor
// factory, a pair maker) fails the registration with zantoNotImplemented instead of making a
// stream that could not deliver.
#pragma once

#include <functional>
#include <memory>

#include "hwlib/legacy/handler/handler_stream.h"

class LegacyStreamMaker final : public StreamMaker {
 public:
  // Makes the synchronised pair of a registration (the stream layer's SyncStream); the stream it
  // returns has made its wrappers.
  using PairMaker =
      std::function<Zanto::TZANTO_STATUS(const StreamSetup& setup, std::unique_ptr<Stream>& out)>;

  // Both may be null: the kinds that need them are then refused.
  LegacyStreamMaker(SurfaceProcessorFactory* processors, PairMaker pairs)
      : m_processors(processors), m_pairs(std::move(pairs)) {}

  Zanto::TZANTO_STATUS MakeColorStream(const StreamSetup& setup,
                                       std::unique_ptr<Stream>& out) override;
  Zanto::TZANTO_STATUS MakeDepthStream(const StreamSetup& setup,
                                       std::unique_ptr<Stream>& out) override;
  Zanto::TZANTO_STATUS MakeSyncStream(const StreamSetup& setup,
                                      std::unique_ptr<Stream>& out) override;

 private:
  StreamSetup Setup(const StreamSetup& setup) const;
  // Makes the stream's wrappers; a pool that cannot be made leaves no stream.
  static Zanto::TZANTO_STATUS Finish(std::unique_ptr<Stream> stream, std::unique_ptr<Stream>& out);

  SurfaceProcessorFactory* m_processors;  // not owned; outlives the maker
  PairMaker m_pairs;
};
