// The camera property objects over a scripted device: capabilities, what a set sends, and what
// is left once the source no longer reaches the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/isourceprovider/camera_property.h"
#include "service/isourceprovider/tessaview_source.h"
#include "tests/service/isourceprovider/frame_source/fake_source_camera.h"
#include "tests/service/isourceprovider/frame_source/recording_manager.h"
#include "tests/service/isourceprovider/frame_source/winrt_test_helpers.h"

namespace {

using namespace tessaview_test;
using namespace TessaviewCam;
using platform::ComPtr;
using platform::winrt::HString;
using platform::winrt::Make;
using Dev = QVRCapture::Device;

// Drives the property objects through their interface, from the call on the object down to the
// value the scripted device receives. The small helpers unwrap the out-parameters and expect S_OK
// even for a refused set, because a refusal is told by the boolean and not by the HRESULT. The
// fixture's objects reach the camera through one shared link, and cutting it ends their access
// while they live on. Capabilities are scripted before an object is made; the current value can be
// scripted later. The last test goes through whole sources and finds the objects by name.
ComPtr<Windows::Foundation::Collections::IPropertySet> Caps(ITessaviewProperty* p) {
  ComPtr<Windows::Foundation::Collections::IPropertySet> set;
  EXPECT_EQ(p->get_Capabilities(&set), S_OK);
  return set;
}
double ValueOf(ITessaviewProperty* p) {
  // Starts at -1 so that a getter which writes nothing cannot pass for the 0 expected when the
  // camera is out of reach.
  DOUBLE v = -1;
  EXPECT_EQ(p->get_Value(&v), S_OK);
  return v;
}
bool Set(ITessaviewProperty* p, double v) {
  // Starts at 1, so a refusal is seen only if the object really writes a zero here.
  boolean r = 1;
  EXPECT_EQ(p->SetValue(v, &r), S_OK);
  return r != 0;
}
bool SetAuto(ITessaviewProperty* p, bool v) {
  boolean r = 1;
  EXPECT_EQ(p->SetAutoMode(v, &r), S_OK);
  return r != 0;
}
std::u16string NameOf(ITessaviewProperty* p) {
  HString name;
  EXPECT_EQ(p->get_Name(name.ReleaseAndGetAddressOf()), S_OK);
  return name.Str();
}

struct Fixture : ::testing::Test {
  FakeSourceCamera camera;
  // Holds the address of camera and so must be declared after it: members are built top down and
  // destroyed bottom up.
  std::shared_ptr<CameraLink> link = std::make_shared<CameraLink>(&camera);
};

// A missing link differs from a camera that answers with a failure: here the value is 0 and the
// capabilities are empty, whereas a failed depth query gives 32767 in a filled set.
TEST_F(Fixture, WithoutAWrapperNothingIsKnownAndSetsAreRefused) {
  const ComPtr<ITessaviewProperty> objects[] = {
      ComPtr<ITessaviewProperty>(Make<TessaviewProperty>(nullptr, u"Plain").Get()),
      ComPtr<ITessaviewProperty>(Make<PropertyColorExposure>(nullptr).Get()),
      ComPtr<ITessaviewProperty>(Make<PropertyDepthRangeMin>(nullptr).Get()),
      ComPtr<ITessaviewProperty>(Make<PropertyDepthRangeMax>(nullptr).Get())};
  for (const auto& p : objects) {
    EXPECT_EQ(SizeOf(Caps(p.Get()).Get()), 0u);
    EXPECT_EQ(ValueOf(p.Get()), 0.0);
    boolean autoMode = 1;
    EXPECT_EQ(p->get_AutoMode(&autoMode), S_OK);
    EXPECT_FALSE(autoMode);
    EXPECT_FALSE(Set(p.Get(), 5));
    EXPECT_FALSE(SetAuto(p.Get(), true));
  }
  // The plain object is given its name by the caller; the other three bring their own.
  EXPECT_EQ(NameOf(objects[0].Get()), u"Plain");
  EXPECT_EQ(NameOf(objects[1].Get()), u"Color Exposure");
  EXPECT_EQ(NameOf(objects[2].Get()), u"Depth Sensor Range Min");
  EXPECT_EQ(NameOf(objects[3].Get()), u"Depth Sensor Range Max");
}

TEST_F(Fixture, ExposureStoresThePropertyInformationAsItsBoxTypes) {
  camera.device.infoStatus = 0;
  camera.device.exposureInfo.range.min = -13.5f;
  camera.device.exposureInfo.range.max = 0.25f;
  camera.device.exposureInfo.step = 0.125f;
  camera.device.exposureInfo.defaultValue = -6.0f;
  camera.device.exposureInfo.isAutoCapable = 1;
  auto exposure = Make<PropertyColorExposure>(link);
  auto caps = Caps(exposure.Get());
  // The count rules out entries beyond the five read below.
  EXPECT_EQ(SizeOf(caps.Get()), 5u);
  EXPECT_EQ(GetAs<FLOAT>(caps.Get(), u"CapMin"), -13.5f);
  EXPECT_EQ(GetAs<FLOAT>(caps.Get(), u"CapMax"), 0.25f);
  EXPECT_EQ(GetAs<FLOAT>(caps.Get(), u"CapStep"), 0.125f);
  EXPECT_EQ(GetAs<FLOAT>(caps.Get(), u"CapDefault"), -6.0f);
  // The auto flag is expected in an INT32 box, unlike the four FLOAT boxes above.
  EXPECT_EQ(GetAs<INT32>(caps.Get(), u"CapAutoModeSupported"), 1);
}

TEST_F(Fixture, ExposureSetsTruncateAndRefuseWhatDoesNotFit) {
  auto exposure = Make<PropertyColorExposure>(link);
  // The last row is 2^32, which would turn into 0 if only its low 32 bits were kept; it has to be
  // refused instead.
  const struct {
    double value;
    bool sent;
    float as;
  } cases[] = {{2.9, true, 2.0f},
               {-1.5, true, -1.0f},
               {std::nan(""), false, 0},
               {std::numeric_limits<double>::infinity(), false, 0},
               {4294967296.0, false, 0}};
  for (const auto& c : cases) {
    // One device serves all rows, so its log is emptied first; otherwise the size check would
    // count the sets of earlier rows.
    camera.device.sets.clear();
    EXPECT_EQ(Set(exposure.Get(), c.value), c.sent) << c.value;
    ASSERT_EQ(camera.device.sets.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(camera.device.sets[0], std::make_pair(Dev::PROPERTY_COLOR_EXPOSURE, c.as));
    }
  }
  EXPECT_TRUE(SetAuto(exposure.Get(), true));
  ASSERT_EQ(camera.device.autoSets.size(), 1u);
  // Scripted after the object was made, so the value has to be read from the device at the time of
  // the call. -5.75 is cut toward zero to -5.
  camera.device.answers[Dev::PROPERTY_COLOR_EXPOSURE] = {0, -5.75f};
  EXPECT_EQ(ValueOf(exposure.Get()), -5.0);
  boolean autoMode = 1;
  // The auto request above succeeded, yet the mode still reads as off: the object does not echo
  // the last request.
  exposure->get_AutoMode(&autoMode);
  EXPECT_FALSE(autoMode);
}

// Each object reports its one end of the range as minimum, maximum and default alike: with 150 and
// 4000 scripted, the first gives 150 three times and the second 4000 three times.
TEST_F(Fixture, DepthRangeFromTheCameraOrThePlaceholder) {
  const struct {
    FakeSdkDevice::Answer min, max;
    double wantMin, wantMax;
  } cases[] = {{{0, 150.0f}, {0, 4000.0f}, 150.0, 4000.0}, {{-1, 0}, {-1, 0}, 32767.0, 32767.0}};
  for (const auto& c : cases) {
    camera.device.answers[Dev::PROPERTY_DEPTH_SENSOR_RANGE] = c.min;
    camera.device.answers[static_cast<Dev::Property>(2003)] = c.max;
    // Made anew in each row, once the answers are in place, so that the capabilities belong to
    // this row.
    auto min = Make<PropertyDepthRangeMin>(link);
    auto max = Make<PropertyDepthRangeMax>(link);
    // The cast to the common interface gives both pairs the same type, without which the element
    // type of the braced list could not be deduced.
    for (auto [object, want] :
         {std::pair{static_cast<ITessaviewProperty*>(min.Get()), c.wantMin},
          std::pair{static_cast<ITessaviewProperty*>(max.Get()), c.wantMax}}) {
      auto caps = Caps(object);
      EXPECT_EQ(SizeOf(caps.Get()), 3u);
      EXPECT_EQ(GetAs<DOUBLE>(caps.Get(), u"CapMin"), want);
      EXPECT_EQ(GetAs<DOUBLE>(caps.Get(), u"CapMax"), want);
      EXPECT_EQ(GetAs<DOUBLE>(caps.Get(), u"CapDefault"), want);
      EXPECT_FALSE(Has(caps.Get(), u"CapStep"));
      EXPECT_FALSE(Has(caps.Get(), u"CapAutoModeSupported"));
      EXPECT_EQ(ValueOf(object), want);
      // The range cannot be set even with a working link and a device that would accept the call.
      EXPECT_FALSE(Set(object, 1));
    }
  }
}

TEST_F(Fixture, ObjectsOutlivingTheirSourceNoLongerReachTheCamera) {
  auto exposure = Make<PropertyColorExposure>(link);
  // The object keeps its link, but the link no longer leads to the camera. The 3.0 scripted next
  // must therefore not show up, and the value reads as 0, as it does without a link.
  link->Cut();
  camera.device.answers[Dev::PROPERTY_COLOR_EXPOSURE] = {0, 3.0f};
  EXPECT_FALSE(Set(exposure.Get(), 1));
  EXPECT_FALSE(SetAuto(exposure.Get(), true));
  EXPECT_EQ(ValueOf(exposure.Get()), 0.0);
  EXPECT_TRUE(camera.device.sets.empty());
  EXPECT_TRUE(camera.device.autoSets.empty());
}

TEST(PropertySourceTest, ColourAndDepthSourcesPublishTheirObjects) {
  // Declared ahead of the loop so that it is the registered backend before the first source is
  // made and until the last one is gone.
  RecordingManager manager;
  const struct {
    std::u16string_view kind;
    std::vector<std::u16string_view> names;
  } cases[] = {{u"Color", {u"Color Exposure"}},
               {u"Depth", {u"Depth Sensor Range Max", u"Depth Sensor Range Min"}},
               {u"Infrared", {}}};
  for (const auto& c : cases) {
    // Declared before the source, so it is destroyed after it.
    FakeSourceCamera camera;
    auto source = Make<TessaviewSource>(c.kind);
    source->Initialize(camera, false);
    ComPtr<Windows::Foundation::Collections::IPropertySet> props;
    ASSERT_EQ(source->get_Properties(&props), S_OK);
    for (auto name : c.names) {
      ComPtr<ITessaviewProperty> object;
      ASSERT_EQ(Get(props.Get(), name).As(&object), S_OK);
      EXPECT_EQ(NameOf(object.Get()), name);
    }
    // Checked for every kind, which gives the infrared row something to prove although its list of
    // names is empty.
    EXPECT_EQ(Has(props.Get(), u"Color Exposure"), c.kind == u"Color");
    source->UnInitialize();
    source->Close();
  }
}

}  // namespace
