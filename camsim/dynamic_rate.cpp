/*
 * Keeps a depth frame rate per camera id under one mutex; a camera without an entry runs at the
 * media type's rate.
 */
#include "camsim/dynamic_rate.h"

#include <map>
#include <mutex>

namespace camsim {
namespace {

std::mutex g_mutex;  // guards g_rates
std::map<std::string, unsigned> g_rates;

}  // namespace

void SetDynamicRate(const std::string& camera, unsigned fps) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (fps == 0) {
    g_rates.erase(camera);
  } else {
    g_rates[camera] = fps;
  }
}

void ClearDynamicRate(const std::string& camera) { SetDynamicRate(camera, 0); }

double DepthFrameRate(const std::string& camera, double typeRate) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_rates.find(camera);
  // At a type rate of 30, a stored 15 gives 15, and 60 gives 30.
  if (it == g_rates.end() || it->second >= typeRate) return typeRate;
  return static_cast<double>(it->second);
}

}  // namespace camsim
