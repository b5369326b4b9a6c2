// What the simulated firmware does on its own while the camera runs: it warms up while depth
// streams and cools down to its resting temperatures when it stops, and it writes event records
// into its RAM log while a video function streams (the host reads them with the firmware-log
// command). It also makes up a flash log of a given number of records on request.
//
// Per camera, in memory of the camsim process (not in the state file): the streaming functions,
// the temperatures and the pending log records. Every function takes the camera's id and the
// platform clock's time; any thread (an own lock).
//
// Records are 20 bytes in the firmware's layout: byte 1 the core, bytes 2-3 the source-file
// number (11 bits), bytes 4-5 the event number, bytes 6-7 a line number (12 bits) and the
// sequence id (4 bits), two 16-bit and one 32-bit parameter, and the firmware's free-running
// 32-bit time stamp in 10 us ticks, which wraps. The event and file numbers are those of the
// firmware's event tables (HWLoggerEvents.xml).
//
// State keys read (decimal or 0x hexadecimal):
//   fw.log_period_ms     time between the records of a streaming camera (default 100)
//   fw.log_clock_start   the time stamp when the firmware started (default 0xFFC00000: the counter
//                        wraps about 42 s later)
//   fw.log_time_scale    how much faster than the platform clock the firmware's clock runs
//                        (default 1)
//   fw.flash_log_events  the number of records of a made-up flash log (see FlashLog)
//   fw.mems_temp, fw.ir_temp  when set, fixed temperatures in place of the model
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

class Camera;

namespace activity {

// State keys (see above).
inline constexpr const char* kLogPeriodKey = "fw.log_period_ms";
inline constexpr const char* kLogClockStartKey = "fw.log_clock_start";
inline constexpr const char* kLogTimeScaleKey = "fw.log_time_scale";
inline constexpr const char* kFlashLogEventsKey = "fw.flash_log_events";

inline constexpr size_t kRecordBytes = 20;
// Records the firmware keeps until the host reads them; more are counted and reported as
// skipped in one overflow record.
inline constexpr size_t kPendingRecords = 128;

// Event and file numbers of the firmware's tables.
inline constexpr uint16_t kEventI2cWrite = 33;         // device, register
inline constexpr uint16_t kEventTimeMeasurement = 42;  // line, spare, microseconds
inline constexpr uint16_t kEventLoggerOverflow = 44;   // records skipped
inline constexpr uint16_t kFileLogger = 11;
inline constexpr uint16_t kFileI2cDispatch = 12;
inline constexpr uint8_t kOverflowSequenceId = 15;  // generation 1.5

// The resting temperatures and how far depth streaming warms the camera.
inline constexpr double kRestMemsC = 42.5, kRestIrC = 35.0;
inline constexpr double kWarmMemsC = 12.0, kWarmIrC = 6.0;
inline constexpr double kMemsTimeConstantS = 60.0, kIrTimeConstantS = 90.0;

// A video function of the camera starts or stops streaming (interface 0 colour, 2 depth).
void NoteStreaming(const Camera& camera, int interfaceNumber, bool running, uint64_t nowMs);

// Temperatures now: MEMS in hundredths of a degree, infrared in whole degrees (as the firmware
// answers them).
int32_t MemsHundredths(const Camera& camera, uint64_t nowMs);
int32_t IrDegrees(const Camera& camera, uint64_t nowMs);

// Up to maxBytes (whole records) of the RAM log, oldest first; what is returned is gone.
std::vector<uint8_t> TakeRamLog(const Camera& camera, size_t maxBytes, uint64_t nowMs);

// The made-up flash log of fw.flash_log_events records (empty when the key is not set).
std::vector<uint8_t> MadeUpFlashLog(const Camera& camera);

}  // namespace activity
}  // namespace camsim
