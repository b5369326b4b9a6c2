// The pin's planes table: the wire form of a frame's planes, made once and refilled, and a VARIANT
// of its own for a frame that comes while another has the table.
#include "service/libnox/plane_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using nox::ImageInfo;
using nox::PlaneTable;

std::vector<ImageInfo> Frame(int planes, int64_t stamp) {
  std::vector<ImageInfo> infos;
  for (int i = 0; i < planes; ++i) {
    infos.push_back({stamp, static_cast<QVRCapture::StreamType>(1 << i),
                     QVRImage::PIXEL_FORMAT_YUY2, 640, 480, 1280, i * 614400});
  }
  return infos;
}

// The VARIANT holds exactly `infos`, in the form clients decode: an array of VARIANTs from index
// 0, each an array of the 32 bytes of one record.
void ExpectPlanes(const VARIANT& planes, const std::vector<ImageInfo>& infos) {
  ASSERT_EQ(planes.vt, VT_ARRAY | VT_VARIANT);
  SAFEARRAY* outer = planes.parray;
  ASSERT_NE(outer, nullptr);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(outer, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  LONG low = -1, high = -1;
  ASSERT_EQ(SafeArrayGetLBound(outer, 1, &low), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(outer, 1, &high), S_OK);
  ASSERT_EQ(low, 0);
  ASSERT_EQ(high + 1, static_cast<LONG>(infos.size()));
  for (LONG i = 0; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    ASSERT_EQ(SafeArrayGetElement(outer, &i, &item), S_OK);
    ASSERT_EQ(item.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(SafeArrayGetElemsize(item.parray), 1u);
    EXPECT_EQ(item.parray->rgsabound[0].cElements, sizeof(ImageInfo));
    EXPECT_EQ(std::memcmp(item.parray->pvData, &infos[static_cast<size_t>(i)], sizeof(ImageInfo)),
              0);
    VariantClear(&item);
  }
}

TEST(PlaneTable, FramesOfTheSamePlanesRefillOneTable) {
  PlaneTable table;
  SAFEARRAY* first = nullptr;
  {
    PlaneTable::Planes planes(table, Frame(3, 100));
    ASSERT_EQ(planes.status(), S_OK);
    ExpectPlanes(*planes.get(), Frame(3, 100));
    first = planes.get()->parray;
  }
  {
    PlaneTable::Planes planes(table, Frame(3, 200));
    ExpectPlanes(*planes.get(), Frame(3, 200));
    EXPECT_EQ(planes.get()->parray, first);  // nothing made anew
  }
  // Another shape of frame: the table is made anew for it, and kept for the next such frame.
  for (int planesOfFrame : {1, 2, 2}) {
    PlaneTable::Planes planes(table, Frame(planesOfFrame, 300));
    ASSERT_EQ(planes.status(), S_OK);
    ExpectPlanes(*planes.get(), Frame(planesOfFrame, 300));
  }
}

TEST(PlaneTable, AFrameWhileAnotherHasTheTableGetsPlanesOfItsOwn) {
  PlaneTable table;
  PlaneTable::Planes first(table, Frame(3, 1));
  {
    PlaneTable::Planes second(table, Frame(2, 2));
    ASSERT_EQ(second.status(), S_OK);
    EXPECT_NE(second.get()->parray, first.get()->parray);
    ExpectPlanes(*second.get(), Frame(2, 2));
  }  // its own planes go with it
  ExpectPlanes(*first.get(), Frame(3, 1));
}

}  // namespace
