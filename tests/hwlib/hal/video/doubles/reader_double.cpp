/*
 * Builds the in-memory Media Foundation samples that stand in for camera frames.
 */
#include "tests/hwlib/hal/video/doubles/reader_double.h"

#include <algorithm>
#include <cstring>

#include "platform/mf/mfapi.h"

namespace videotest {

platform::ComPtr<IMFSample> FrameWithClock(uint32_t clock, DWORD bytes) {
  platform::ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(bytes, &buffer);
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  std::memset(data, 0xAB, bytes);
  std::memcpy(data, &clock, std::min<DWORD>(bytes, 4));
  buffer->Unlock();
  // A new memory buffer has a current length of 0, so without this the sample would count as
  // empty.
  buffer->SetCurrentLength(bytes);
  platform::ComPtr<IMFSample> sample;
  MFCreateSample(&sample);
  sample->AddBuffer(buffer.Get());
  return sample;
}

}  // namespace videotest
