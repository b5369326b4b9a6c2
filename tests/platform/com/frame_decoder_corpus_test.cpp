// The decoder's fuzz target over its seed corpus, as an ordinary test: every seed, and every
// shorter piece of each, runs through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/platform/com/fuzz/frame_decoder_fuzz.h"

namespace {

TEST(FrameDecoderCorpus, EverySeedAndEveryPrefixOfIt) {
  const std::filesystem::path corpus = TS_FRAME_DECODER_CORPUS;
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ++seeds;
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      // A copy of exactly `cut` bytes, so that a read past it shows under the sanitizers.
      std::vector<uint8_t> piece(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      EXPECT_EQ(FuzzFrameDecoder(piece.data(), piece.size()), 0) << entry.path() << " " << cut;
    }
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace
