// The runtime objects of a source's geometry: intrinsics property set and transform.
#include <gtest/gtest.h>

#include <vector>

#include "platform/winrt/perception.h"
#include "service/isourceprovider/source_calibration.h"
#include "tests/service/isourceprovider/frame_source/winrt_test_helpers.h"

namespace {

using namespace tessaview_test;
using platform::winrt::Make;
using TessaviewCam::TessaviewSourceCalibration;
using TessaviewCam::TessaviewSourceTransform;
using K = Windows::Devices::Perception::KnownCameraIntrinsicsProperties;

// Checks how plain calibration records turn into runtime objects: intrinsics into a property set
// of float arrays, a pose into a position and a quaternion. The tests fill a record, make the
// object from it and read it back through public calls. In the first test the values all differ,
// so swapped fields or a wrong element order would show.
TEST(IntrinsicsPropertySetTest, FourFloatArraysOfTheRecord) {
  QVRCalibration::StreamCalibration record{};
  record.focalLength = {600.5f, 601.5f};
  record.principalPoint = {320.25f, 240.75f};
  record.radialDistortion[0] = 0.1f;
  record.radialDistortion[1] = 0.2f;
  record.radialDistortion[2] = -0.3f;
  record.tangentialDistortion[0] = 0.01f;
  record.tangentialDistortion[1] = -0.02f;
  auto calibration = Make<TessaviewSourceCalibration>(record);
  record.focalLength.x = 0;  // the object keeps its own copy

  auto set = TessaviewCam::BuildIntrinsicsPropertySet(*calibration.Get());
  EXPECT_EQ(SizeOf(set.Get()), 4u);
  // Points come out as x, then y, and the coefficients in index order. Exact comparison works
  // because the floats are passed on without arithmetic.
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::FocalLength),
            (std::vector<FLOAT>{600.5f, 601.5f}));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::PrincipalPoint),
            (std::vector<FLOAT>{320.25f, 240.75f}));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::RadialDistortion),
            (std::vector<FLOAT>{0.1f, 0.2f, -0.3f}));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::TangentialDistortion),
            (std::vector<FLOAT>{0.01f, -0.02f}));
}

TEST(IntrinsicsPropertySetTest, ZeroRecordGivesZerosOfTheRightLengths) {
  // The record is a temporary that is gone after this statement, so the reads below depend on the
  // copy inside the object.
  auto calibration = Make<TessaviewSourceCalibration>(QVRCalibration::StreamCalibration{});
  auto set = TessaviewCam::BuildIntrinsicsPropertySet(*calibration.Get());
  // The lengths are fixed at 2, 2, 3 and 2; zero coefficients are kept, not dropped.
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::FocalLength), std::vector<FLOAT>(2, 0.0f));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::PrincipalPoint), std::vector<FLOAT>(2, 0.0f));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::RadialDistortion), std::vector<FLOAT>(3, 0.0f));
  EXPECT_EQ(GetAs<std::vector<FLOAT>>(set.Get(), K::TangentialDistortion),
            std::vector<FLOAT>(2, 0.0f));
}

TEST(SourceTransformTest, PropertiesGiveThePose) {
  QVRCalibration::StreamTransform record{};
  // Comes out as 0.025 below: the position is the record's translation divided by 1000.
  record.translation[0] = 25;
  // The zeroed record holds no rotation at all, so the identity has to be written out; it must
  // give the quaternion (0, 0, 0, 1).
  record.rotation[0][0] = record.rotation[1][1] = record.rotation[2][2] = 1;
  auto transform = Make<TessaviewSourceTransform>(record);
  Windows::Foundation::Numerics::Vector3 p{};
  Windows::Foundation::Numerics::Quaternion q{};
  ASSERT_EQ(transform->get_Position(&p), S_OK);
  ASSERT_EQ(transform->get_Orientation(&q), S_OK);
  // Scaling may round, so this comparison allows a few units in the last place, while the
  // untouched zeros are compared exactly.
  EXPECT_FLOAT_EQ(p.X, 0.025f);
  EXPECT_EQ(p.Y, 0.0f);
  EXPECT_EQ(p.Z, 0.0f);
  EXPECT_EQ(q.X, 0.0f);
  EXPECT_EQ(q.Y, 0.0f);
  EXPECT_EQ(q.Z, 0.0f);
  EXPECT_EQ(q.W, 1.0f);
  // A null out-parameter has to be reported, not written through.
  EXPECT_EQ(transform->get_Position(nullptr), E_POINTER);
  EXPECT_EQ(transform->get_Orientation(nullptr), E_POINTER);

  platform::winrt::HString name;
  // The returned string belongs to the caller; name takes it over and frees it at the end of the
  // test.
  ASSERT_EQ(transform->GetRuntimeClassName(name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name.View(), u"TessaviewCam.TessaviewSourceTransform");
}

}  // namespace
