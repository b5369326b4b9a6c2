// The streams of the older stream layer behind the state machine's HandlerStream: the colour and
// depth streams of hwlib/legacy/streams made with the processor factory the maker is handed, and
// the synchronised pair through a maker of its own. What the maker is not given (a processor
// factory, a pair maker) fails the registration with zantoNotImplemented instead of making a
// stream that could not deliver.
#pragma once

#include <functional>
#include <memory>

#include "hwlib/legacy/handler/handler_stream.h"
#include "hwlib/legacy/streams/stream.h"

// A HandlerStream over a stream of the stream layer, which it owns.
class StreamAdapter final : public HandlerStream {
 public:
  explicit StreamAdapter(std::unique_ptr<Stream> stream) : m_stream(std::move(stream)) {}

  int Handle() const override { return m_stream->handle(); }
  const Zanto::TZANTOStreamProfile& Profile() const override { return m_stream->profile(); }
  void AddFrameOrder() override { m_stream->AddFrameRequest(); }
  Zanto::TZANTO_STATUS OnDepthImage(unsigned char* image, int64_t size, IMFMediaBuffer* buffer,
                                    uint64_t timeStamp, Zanto::TZANTO_STATUS status) override {
    return m_stream->OnDepthImage(image, size, BufferId(buffer), timeStamp, status);
  }
  Zanto::TZANTO_STATUS OnColorImage(unsigned char* image, int64_t size, IMFMediaBuffer* buffer,
                                    uint64_t timeStamp, Zanto::TZANTO_STATUS status) override {
    return m_stream->OnColorImage(image, size, BufferId(buffer), timeStamp, status);
  }
  bool OwnsWrapper(const Zanto::TZANTOStreamWrapper* wrapper) const override {
    return m_stream->OwnsWrapper(wrapper);
  }
  Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper) override {
    return m_stream->ReleaseFrame(wrapper);
  }

  Stream& stream() { return *m_stream; }

 private:
  static int64_t BufferId(IMFMediaBuffer* buffer) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer));
  }
  std::unique_ptr<Stream> m_stream;
};

class LegacyStreamMaker final : public StreamMaker {
 public:
  // Makes the synchronised pair of a registration (the stream layer's SyncStream); the stream it
  // returns has made its wrappers.
  using PairMaker =
      std::function<Zanto::TZANTO_STATUS(const StreamSetup& setup, std::unique_ptr<Stream>& out)>;

  // Both may be null: the kinds that need them are then refused.
  LegacyStreamMaker(SurfaceProcessorFactory* processors, PairMaker pairs)
      : m_processors(processors), m_pairs(std::move(pairs)) {}

  Zanto::TZANTO_STATUS MakeColorStream(const HandlerStreamSetup& setup,
                                       std::unique_ptr<HandlerStream>& out) override;
  Zanto::TZANTO_STATUS MakeDepthStream(const HandlerStreamSetup& setup,
                                       std::unique_ptr<HandlerStream>& out) override;
  Zanto::TZANTO_STATUS MakeSyncStream(const HandlerStreamSetup& setup,
                                      std::unique_ptr<HandlerStream>& out) override;

 private:
  StreamSetup Setup(const HandlerStreamSetup& setup) const;
  // Makes the stream's wrappers; a pool that cannot be made leaves no stream.
  static Zanto::TZANTO_STATUS Finish(std::unique_ptr<Stream> stream,
                                     std::unique_ptr<HandlerStream>& out);

  SurfaceProcessorFactory* m_processors;  // not owned; outlives the maker
  PairMaker m_pairs;
};
