// Synthetic scene the simulated camera films: a back wall, a floor plane and a ball that circles in
// front of them, in the depth camera's millimetres. Depth and infrared frames are traced through
// the depth camera's rays, colour frames through the colour camera beside it (camsim/rig.h), so
// the streams agree and move together, and the calibration maps one onto the other.
//
// Thread use: one Scene per stream; Render is not re-entrant for one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "camsim/rig.h"

namespace camsim {

// How the bytes of one frame are laid out. Each streamed media subtype maps to one layout.
enum class FrameLayout {
  Yuy2,         // colour: Y0 U Y1 V per pixel pair
  Raw16,        // colour sensor raw, 16 bits per pixel
  Depth16,      // Z or range code in millimetres, 16 bits per pixel
  Range16,      // range along the ray, 16 bits per pixel
  DepthIr24,    // Z + 8-bit infrared: interleaved (generation 1.0) or planar (generation 1.5)
  RangeIr24,    // range + 8-bit infrared, same arrangement
  Ir8,          // 8-bit infrared
  Ir10,         // 10-bit infrared in 16-bit words
  IrRaw16,      // raw infrared, 16 bits
  IrPacked12,   // two 12-bit infrared pixels in three bytes
  Calibration,  // calibration pattern: 3 bytes per pixel (5 on generation 1.0)
  Generic8,     // generic modes: depth code bytes, 1, 2, 3 or 5 per pixel
  Generic16,
  Generic24,
  Generic40,
};

// Size in bytes of one frame of the layout.
std::size_t FrameBytes(FrameLayout layout, int width, int height, int generation);

class Scene {
 public:
  // The ball comes round every few seconds, and a frame at the same point of its orbit is the same
  // frame: Render keeps the bytes in which each frame it draws differs from the background, up to
  // `orbitCacheBytes` for all of them together, and copies them from there when the orbit comes
  // round again (0: every frame is drawn). The budget holds a whole 1920x1080 colour orbit at 60
  // frames per second (about 60 MiB), the largest a stream draws.
  static constexpr std::size_t kOrbitCacheBytes = std::size_t{96} << 20;
  explicit Scene(std::size_t orbitCacheBytes = kOrbitCacheBytes)
      : orbitCacheBytes_(orbitCacheBytes) {}

  // Renders the scene as it stands at `timeUs` microseconds after the stream started into `out`
  // (at least FrameBytes bytes). generation: 0 = 1.0, 1 = 1.5.
  void Render(FrameLayout layout, int width, int height, int generation, std::uint64_t timeUs,
              std::uint8_t* out, std::size_t size);

  // The same frame with every pixel traced, the ball's box a second time (slow; for tests, which
  // hold Render to it byte for byte).
  static void RenderTraced(FrameLayout layout, int width, int height, int generation,
                           std::uint64_t timeUs, std::uint8_t* out, std::size_t size);

  // Geometry, exposed for tests: depth in millimetres at pixel (x, y) of a width x height frame.
  static int DepthAt(int x, int y, int width, int height, std::uint64_t timeUs);

 private:
  struct Box {
    int x0, y0, x1, y1;  // pixels, inclusive
  };
  // The frame's bytes over the background where the ball is: runs of (offset, length).
  struct Patch {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::vector<std::uint8_t> bytes;
  };
  using PatchKey = std::tuple<int, int, int, int, std::uint64_t>;
  void DrawBall(FrameLayout layout, int width, int height, int generation, std::uint64_t timeUs,
                std::uint8_t* out);

  // The pixels the ball can cover in a frame of the layout.
  static Box BallBox(FrameLayout layout, int width, int height, std::uint64_t timeUs);
  // Keeps the frame's bytes over the background under the key, if the orbit's budget allows.
  void Keep(const PatchKey& key, FrameLayout layout, int width, int height, int generation,
            const Box& box, const std::uint8_t* background, const std::uint8_t* frame,
            std::size_t bytes);
  // One pixel of the layout, traced through the camera that films it (without the ball: null).
  static void Draw(FrameLayout layout, int generation, int x, int y, int width, int height,
                   const rig::Vec3* ball, std::uint8_t* out);
  static void Pixel(FrameLayout layout, int generation, int x, int y, int width, int height,
                    int depthMm, std::uint8_t* out);
  static void ColourPixel(FrameLayout layout, int x, int y, int width, int r, int g, int b,
                          std::uint8_t* out);

  const std::vector<std::uint8_t>& Background(FrameLayout layout, int width, int height,
                                              int generation);

  // Background frames (scene without the ball), built once per layout and size.
  std::map<std::tuple<int, int, int, int>, std::vector<std::uint8_t>> backgrounds_;
  // The normalised x of each column, per frame size and camera (colour: true), and the rays of one
  // row.
  std::map<std::tuple<int, int, bool>, std::vector<double>> columns_;
  std::vector<double> xs_, ys_, zs_;  // by component
  // Along those rays to the ball and its shade there; 0 where the ball is not what they meet.
  std::vector<double> distances_;
  std::vector<int> shades_;
  std::vector<std::uint8_t> mays_;  // whether each ray of the row may meet the ball
  // The frames drawn so far by layout, size, generation and point of the orbit.
  std::map<PatchKey, Patch> orbit_;
  std::size_t orbitCacheBytes_;
  std::size_t orbitBytes_ = 0;
  bool orbitFull_ = false;
};

}  // namespace camsim
