/*
 * Turns each raw frame of either part into deliveries in one locked pass. OnSyncImage stores the
 * frame under its corrected stamp, FindPairs lists the matching basket positions, and
 * ProcessBaskets walks that list from the oldest end and delivers. ProcessBaskets returns how many
 * frames at the front of each basket are finished, and only then are they removed. Positions count
 * from the oldest frame, so those in m_pairs hold only until a basket is changed, and the list is
 * built anew for each arrival.
 */
#include "hwlib/streams/sync/sync_stream_1_5.h"

#include <cstdlib>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/sync/depth_delay_reader.h"

using namespace Zanto;
using namespace zanto_streams;

namespace {

// 100-ns units per millisecond of the delta.
constexpr int64_t kUnitsPerMs = 10000;

int ColorSlotBytes(const TZANTOStreamProfile& profile) {
  int w = 0, h = 0;
  ResolutionSize(profile.colorResolution, w, h);
  // A 640 x 480 frame takes 614400 bytes.
  return w * h * 2;  // one YUY2 frame
}

// (x + d) x W x H: d the depth plane's bytes per pixel, x the raw infrared bytes that travel with
// the depth codes (1 for Z with infrared, else the infrared plane's bytes per pixel).
int DepthSlotBytes(const TZANTOStreamProfile& profile, TZANTOGeneration generation) {
  int w = 0, h = 0;
  ResolutionSize(profile.depthResolution, w, h);
  const DepthBytesPerPixel bpp = DepthPlaneBytesPerPixel(profile, generation);
  const float x = profile.depthFormat == DepthFormat_Z &&
                          profile.intensityAddition == IntensityAddition_8BPP_UINT8
                      ? 1.0f
                      : bpp.infrared;
  return static_cast<int>(PlaneBytes(x + bpp.depth, w, h));
}

}  // namespace

// An unknown type still gives a valid index, because the callers use the result directly on arrays
// of two entries.
int CamTypeToIndex(TCamType type) {
  switch (type) {
    case CamType_Color:
      return 0;
    case CamType_Depth:
      return 1;
    default:
      ZLOG_ERROR("Recieved invalid Basket type " << static_cast<int>(type)
                                                 << "! Returning Color instead!");
      return 0;
  }
}

SyncStream_1_5::SyncStream_1_5(const StreamSetup& setup, StreamHost& host, DepthDelayReader* reader,
                               std::unique_ptr<TimeStampCorrectorBase> corrector, uint32_t deltaMs)
    : SyncStreamBase(setup, host, std::move(corrector)),
      m_baskets{ImageBasket(kBasketCapacity, ColorSlotBytes(m_profile)),
                ImageBasket(kBasketCapacity, DepthSlotBytes(m_profile, m_generation))},
      m_syncDelta(deltaMs),
      m_depthDelayReader(reader) {
  // Ten colour frames against ten depth frames make at most 100 pairs, so FindPairs never has to
  // grow the list during an arrival.
  m_pairs.reserve(static_cast<size_t>(kBasketCapacity) * kBasketCapacity);
  m_rawBytes[0] = RawColorSampleBytes(m_profile);
  m_rawBytes[1] = RawDepthSampleBytes(m_profile, m_generation);
}

SyncStream_1_5::~SyncStream_1_5() {
  // No arrival is in progress: the stream handler deletes a stream only after its parts' readers
  // were flushed, and it does so holding the camera mutex, which an importer's callback may be
  // waiting for under m_lock (taking m_lock here could deadlock against it).
  CompositeZANTOHal* hal = m_host.Hal();
  // Called whether or not CheckAndEnableSyncMode ever switched the mode on; a failure can only be
  // logged here.
  const TZANTO_STATUS status = hal ? hal->EnableSyncMode(false) : zantoNotInitialized;
  if (status != zantoSuccess) ZLOG_ERROR("Disable-Sync-Mode failed with Status: " << status);
}

int SyncStream_1_5::heldFrames(TCamType type) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_baskets[CamTypeToIndex(type)].count();
}

TZANTO_STATUS SyncStream_1_5::OnDepthImageReady(const VideoSample& sample) {
  // Runs first so that a delay changed here already counts when this frame's stamp is corrected in
  // PutImageOnBasket.
  UpdateDepthSyncDelay();
  return OnSyncImage(sample, CamType_Depth);
}

TZANTO_STATUS SyncStream_1_5::OnColorImageReady(const VideoSample& sample) {
  return OnSyncImage(sample, CamType_Color);
}

TZANTO_STATUS SyncStream_1_5::OnSyncImage(const VideoSample& sample, TCamType type) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Looked at once per arrival, on entry. After a failed frame was delivered, later arrivals end
  // here and the baskets stay as they are.
  if (!m_acceptingImages.load()) return zantoFailure;
  m_imageSeen[CamTypeToIndex(type)] = true;
  CheckAndEnableSyncMode();
  PutImageOnBasket(sample, type);
  FindPairs();
  // The frames must stay in place until the whole pass is over, since the pairs refer to them by
  // position. Without a pair both counts are 0.
  const auto [nc, nd] = ProcessBaskets();
  m_baskets[0].RemoveOldest(nc);
  m_baskets[1].RemoveOldest(nd);
  return zantoSuccess;
}

void SyncStream_1_5::CheckAndEnableSyncMode() {
  if (!m_syncModePending || !m_imageSeen[0] || !m_imageSeen[1]) return;
  // Cleared before the camera is asked, so the switch is tried once per stream; a failure is
  // logged and not repeated.
  m_syncModePending = false;
  CompositeZANTOHal* hal = m_host.Hal();
  TZANTO_STATUS status = hal ? hal->EnableSyncMode(true) : zantoNotInitialized;
  if (status != zantoSuccess) ZLOG_ERROR("EnableSyncMode failed with Status: " << status);
  if (!m_depthDelayReader) return;
  status = m_depthDelayReader->RequestUpdateDepthDelay();
  if (status != zantoSuccess) ZLOG_ERROR("RequestUpdateDepthDelay failed with Status: " << status);
  ZLOG_DEBUG("SyncDelay=" << m_depthDelayReader->GetDepthDelay());
}

void SyncStream_1_5::UpdateDepthSyncDelay() {
  if (!m_depthDelayReader) return;
  // The delay is read on both sides of the call only to log a change; a failed update is logged
  // and the frame goes on with whatever delay the reader then gives.
  const int before = m_depthDelayReader->GetDepthDelay();
  const TZANTO_STATUS status = m_depthDelayReader->ConsumeUpdateRequest();
  if (status != zantoSuccess) ZLOG_ERROR("RequestUpdate-DepthDelay failed with Status: " << status);
  const int after = m_depthDelayReader->GetDepthDelay();
  if (after != before) {
    ZLOG_INFO("SyncDalay change was identified! NewValue="
              << after << ", this is probably due to delay in processing in Low-FPS.");
  }
}

void SyncStream_1_5::PutImageOnBasket(const VideoSample& sample, TCamType type) {
  const uint64_t stamp = sample.timeStamp;
  // Corrected before the basket is looked at, so that every colour stamp that gets this far
  // reaches the corrector's wrap count, even that of a frame stored as failed.
  const uint64_t corrected = type == CamType_Color
                                 ? m_timeStampCorrector->CorrectColorTimeStamp(stamp)
                                 : m_timeStampCorrector->CorrectDepthTimeStamp(stamp);
  const int index = CamTypeToIndex(type);
  ImageBasket& basket = m_baskets[index];
  // Room is made before the new frame goes in: an eleventh unpaired colour frame pushes out the
  // first. The oldest frame leaves the basket even when no wrapper was free to deliver it.
  if (basket.full()) {
    ZLOG_INFO(static_cast<int>(type) << " Basket is full!");
    if (ProcessOlderFrames(1, type) == 0) {
      ZLOG_WARN(
          "Processing of oldest frame failed, could not find a wrapper! The frame has to be "
          "discarted.");
    }
    basket.RemoveOldest();
  }
  // A sample shorter than the profile's raw frame is kept as a failed frame, never read past.
  if (sample.data && sample.status == zantoSuccess && m_rawBytes[index] > 0 &&
      sample.size < m_rawBytes[index]) {
    // Null data together with a failure status is what SyncStreamBase::ProcessFrame takes for a
    // failed part. The frame is still stored under its corrected stamp, so it can be paired like
    // any other.
    VideoSample failed = sample;
    failed.data = nullptr;
    failed.size = 0;
    failed.status = zantoFrameFailure;
    basket.PutImage(failed, corrected);
    return;
  }
  basket.PutImage(sample, corrected);
}

void SyncStream_1_5::FindPairs() {
  m_pairs.clear();
  // A delta of 10 gives a limit of 100000: stamps 99999 apart match, stamps 100000 apart do not. A
  // delta of 0 matches nothing, not even equal stamps.
  const int64_t limit = static_cast<int64_t>(m_syncDelta) * kUnitsPerMs;
  ImageBasket& colors = m_baskets[0];
  ImageBasket& depths = m_baskets[1];
  // ProcessBaskets relies on this order, colour position first and depth position second, both
  // rising.
  for (int i = 0; i < colors.count(); ++i) {
    const uint64_t c = colors.GetSlot(i).timeStamp;
    for (int j = 0; j < depths.count(); ++j) {
      // The unsigned difference wraps when the depth stamp is later, and the cast turns it back
      // into a negative number: 5 - 8 becomes -3.
      const int64_t difference = static_cast<int64_t>(c - depths.GetSlot(j).timeStamp);
      if (std::llabs(difference) < limit) m_pairs.emplace_back(i, j);
    }
  }
}

// Takes the first usable pair in list order, not the closest one. With the pairs (1,0), (1,1),
// (2,1), colour 0 goes out alone, then (1,0) is delivered, (1,1) is skipped because colour 1 is
// used, and (2,1) follows; the result is {3, 2}. Frames behind the last delivered pair are kept,
// as their partner may still arrive.
std::pair<int, int> SyncStream_1_5::ProcessBaskets() {
  int nc = 0, nd = 0;
  for (const auto& [i, j] : m_pairs) {
    // A pair that shares a frame with one delivered in this pass is not delivered again.
    if (i < nc || j < nd) continue;
    const int olderColors = i - nc;
    int delivered = ProcessOlderFrames(olderColors, CamType_Color, nc);
    if (delivered < olderColors) {
      ZLOG_WARN("ProcessOlderFrames of color with index " << i << " failed!");
      // Only the frames really delivered are counted; the rest stay in the basket and are searched
      // again at the next arrival.
      nc += delivered;
      break;
    }
    const int olderDepths = j - nd;
    delivered = ProcessOlderFrames(olderDepths, CamType_Depth, nd);
    if (delivered < olderDepths) {
      ZLOG_WARN("ProcessOlderFrames of depth with index " << j << " failed!");
      nc = i;
      nd += delivered;
      break;
    }
    if (!ProcessPair({i, j})) {
      ZLOG_WARN("ProcessPair failed (i, j) = (" << i << ", " << j << ")!");
      // All older frames are out, but the pair itself stays at the front of both baskets for the
      // next arrival to try again.
      nc = i;
      nd = j;
      break;
    }
    nc = i + 1;
    nd = j + 1;
  }
  return {nc, nd};
}

// The frames before `first` were delivered earlier in the same pass but are not removed yet, hence
// the offset: first 2 and count 3 deliver positions 2, 3 and 4.
int SyncStream_1_5::ProcessOlderFrames(int count, TCamType type, int first) {
  if (count <= 0) return 0;
  ImageBasket& basket = m_baskets[CamTypeToIndex(type)];
  int delivered = 0;
  for (; delivered < count; ++delivered) {
    // Always true in this class, so here only a missing wrapper ends the loop early.
    if (!IsImageOrdered()) break;
    m_pendingRequests.fetch_sub(1);
    TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
    if (!wrapper) break;
    ProcessSingleFrame(basket.GetSlot(first + delivered), type, wrapper);
  }
  return delivered;
}

// The positions are (colour, depth), while ProcessFrame takes the depth sample first. On false
// neither frame was delivered and the caller must keep both.
bool SyncStream_1_5::ProcessPair(std::pair<int, int> positions) {
  if (!IsImageOrdered()) return false;
  m_pendingRequests.fetch_sub(1);
  TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
  if (!wrapper) {
    ZLOG_WARN("Could not recieve Frame Wrapper for Sync frame!");
    return false;
  }
  const ImageHolder& depth = m_baskets[1].GetSlot(positions.second);
  const ImageHolder& color = m_baskets[0].GetSlot(positions.first);
  if (!depth.image()) ZLOG_ERROR("Depth image arrived with status: " << depth.status);
  if (!color.image()) ZLOG_ERROR("Color image arrived with status: " << color.status);
  // Raised before ProcessFrame, which copies it into the wrapper. Only pairs raise it, so a frame
  // delivered alone carries the number of the last pair, or 0 before the first.
  m_frameNumber.fetch_add(1);
  ProcessFrame(depth.sample(), color.sample(), wrapper);
  return true;
}

void SyncStream_1_5::ProcessSingleFrame(const ImageHolder& slot, TCamType type,
                                        TZANTOStreamWrapper* wrapper) {
  // Only logged here; ProcessFrame turns such a slot into a failed frame.
  if (!slot.image()) {
    ZLOG_ERROR(static_cast<int>(type)
               << " image arrived with status: " << static_cast<int>(slot.status));
  }
  switch (type) {
    case CamType_Color:
      ProcessFrame(VideoSample{}, slot.sample(), wrapper);
      break;
    case CamType_Depth:
      ProcessFrame(slot.sample(), VideoSample{}, wrapper);
      break;
    default:
      ZLOG_ERROR("Unsupported camera type " << static_cast<int>(type) << "!");
      // Nothing is delivered: the wrapper goes back to the pool.
      ReleaseStreamWrapper(wrapper);
      break;
  }
}
