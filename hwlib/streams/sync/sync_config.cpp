/*
 * Reads the synchronised streams' settings, falling back to built-in defaults. Each function loads
 * its own XmlDocument, so no state is shared between calls.
 */
#include "hwlib/streams/sync/sync_config.h"

#include "hwlib/base/xml_document.h"

namespace zanto_sync {
namespace {

// config.xml: the file of the current directory, else resource 20 of the library.
constexpr const char* kConfigFile = ".\\config.xml";
constexpr int kConfigResource = 20;
constexpr const char* kConfigModule = "ZANTO_DLL.dll";

}  // namespace

uint32_t ReadSyncDeltaMs() {
  XmlDocument config(kConfigFile, kConfigResource, kConfigModule);
  uint32_t delta = kDefaultSyncDeltaMs;
  // Resetting after a failed lookup keeps the result independent of whatever GetUInt left in
  // delta.
  if (config.Load() && !config.GetUInt("Sync15Algorithm", "Delta", delta)) {
    delta = kDefaultSyncDeltaMs;
  }
  return delta;
}

SyncCoefficients ReadSyncCoefficients() {
  SyncCoefficients c;
  XmlDocument config(kConfigFile, kConfigResource, kConfigModule);
  if (!config.Load()) return c;
  const char* section = "RGBSyncCoeff";
  // f and i are reused between lookups, so a value is copied only on success; otherwise a missing
  // key could pick up the previous coefficient.
  float f = 0;
  int64_t i = 0;
  if (config.GetFloat(section, "CoeffDptA_float", f)) c.depthA = f;
  if (config.GetInt64(section, "CoeffDptB_100NS", i)) c.depthB = i;
  if (config.GetFloat(section, "CoeffClrA_float", f)) c.colorA = f;
  if (config.GetFloat(section, "CoeffClrB_float", f)) c.colorB = f;
  if (config.GetInt64(section, "CoeffClrC_100NS", i)) c.colorC = i;
  return c;
}

}  // namespace zanto_sync
