// One frame of the older camera library presented to the stream pipeline. Built on the stack of
// the camera stream's image callback, under the stream's frame lock, and valid only during the
// pin's callback; destroying it gives the frame back to the library.
#pragma once

#include <utility>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"
#include "service/common/image_wrapper.h"

namespace zanto {

class ImageWrapper : public nox::IImageWrapper {
 public:
  // Describes the frame's images (colour, depth side, infrared beside depth) and makes no library
  // call. A resolution or format the camera has no stream of throws std::invalid_argument; the
  // frame then stays the caller's to give back.
  ImageWrapper(Zanto::TZANTOStreamWrapper* frame, Zanto::CZANTO_DLL* library, const int* handle);
  // Gives the frame back with the stream's handle as it is then, unless it was kept; a refusal
  // is ignored.
  ~ImageWrapper() override;
  // The frame stays the caller's to give back; the wrapper no longer does.
  Zanto::TZANTOStreamWrapper* Keep() { return std::exchange(frame_, nullptr); }
  ImageWrapper(const ImageWrapper&) = delete;
  ImageWrapper& operator=(const ImageWrapper&) = delete;

  std::vector<nox::ImageInfo> QueryImageInfos() override { return images_; }
  int QueryStreamTypes() override { return streamTypes_; }
  int QueryDataOffset() override { return dataOffset_; }
  unsigned char* QueryBuffer() override { return buffer_; }

 private:
  Zanto::CZANTO_DLL* library_;
  const int* handle_;  // the camera stream's handle field, read at the give-back
  Zanto::TZANTOStreamWrapper* frame_;
  std::vector<nox::ImageInfo> images_;  // colour, depth side, infrared
  int32_t streamTypes_ = 0;
  unsigned char* buffer_ = nullptr;
  int32_t dataOffset_ = 0;
};

}  // namespace zanto
