#include "service/libnox_camera_zanto/hardware_wrapper.h"

#include "core/logging/log_utils.h"

namespace zanto {
namespace {

// The hardware wrapper's source name and signature text. They are fixed: the service log's readers
// know its lines by them, so they stay as written here whatever this compiler calls the function.
constexpr char kFile[] = "CameraWrapper";
constexpr char kSignature[] = "zanto::HardwareWrapper::HardwareWrapper(ACPI_PLD_BUFFER &)";
constexpr int kUnknownPanel = 6;

int Word(const ACPI_PLD_BUFFER& pld, int at) { return pld.data[at] | (pld.data[at + 1] << 8); }

}  // namespace

HardwareWrapper::HardwareWrapper(ACPI_PLD_BUFFER& pld) {
  info_.panel = (pld.data[8] >> 3) & 0x7;
  if (info_.panel == kUnknownPanel) {
    TSSDK_LOG_AT(qvrlog::kDebug, kFile, __LINE__, kSignature,
                 "ACPI has no info about canera location - returning 0 as unknown");
    return;
  }
  info_.offsetX = Word(pld, 18);
  info_.offsetY = Word(pld, 16);
  int code = (pld.data[14] >> 3) & 0xF;
  if (code > 7) code = 0;
  info_.rotation = (code / 2) * 90;
  TSSDK_LOG_AT(qvrlog::kDebug, kFile, __LINE__, kSignature,
               "ACPI reports location (%d,%d) rotated by %d degrees", info_.offsetX, info_.offsetY,
               info_.rotation);
}

}  // namespace zanto
