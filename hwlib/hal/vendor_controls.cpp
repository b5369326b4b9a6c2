/*
 * Builds the exposure table, searches it for the nearest key and computes the checksum over a
 * block of bytes. The search relies on the map's ascending key order, because it tests each gap
 * between neighbouring keys in turn.
 */
#include "hwlib/hal/vendor_controls.h"

#include <boost/crc.hpp>

namespace vendor_controls {

ExposureTable MakeExposureTable() {
    return {{10000, 0}, {5000, -1}, {2500, -2}, {1250, -3},
            {625, -4},  {312, -5},  {167, -6},  {83, -7}};
}

int NearestExposureValue(const ExposureTable& table, int time) {
    const uint32_t t = static_cast<uint32_t>(time);
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (t == it->first) return static_cast<int>(it->first);
        auto next = std::next(it);
        if (next == table.end()) break;
        if (t > it->first && t < next->first) {
            // For 3000 the gap is 2500 to 5000: below is 500 and above is 2000, so 2500 is
            // returned.
            const uint32_t below = t - it->first;
            const uint32_t above = next->first - t;
            return static_cast<int>(below < above ? it->first : next->first);
        }
    }
    return kNoExposure;
}

uint32_t Crc32(const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    boost::crc_32_type crc;
    crc.process_bytes(data, static_cast<size_t>(length));
    return crc.checksum();
}

}  // namespace vendor_controls
