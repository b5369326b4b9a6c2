// The kernel-streaming stand-in against the simulated camera: the topology of a video function,
// property requests to its extension unit with their reply layouts, and the unit's event.
#include <gtest/gtest.h>

#include "platform/com/objbase.h"
#include "platform/ks/ksmedia.h"
#include "platform/mf/mfidl.h"
#include "tests/platform/mf/video_test_helpers.h"

using platform::ComPtr;

namespace {

// The fixture activates video function 2 of a simulated camera as a media source, searches its
// topology for the device-specific node and creates an IKsControl instance on it. Request sends
// properties of the kDepthUnit set to that node, and KsEvent on the same control arms and disarms
// the notification. The node index found in SetUp is shared state that Request puts into each
// call, so nothing works before the search has run.
DEFINE_GUID(kDepthUnit, 0xA55751A1, 0xF3C5, 0x4A5E, 0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27, 0x16);

class KsExtensionUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = sim.AddCamera(0x0AA3);
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(&attributes, 2);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                          platform::Utf8ToUtf16(videotest::FunctionPath(sim, camera, 2)).c_str());
    ComPtr<IMFActivate> activate;
    ASSERT_EQ(S_OK, MFCreateDeviceSourceActivate(attributes.Get(), &activate));
    ASSERT_EQ(S_OK, activate->ActivateObject(IID_PPV_ARGS(&source)));
    ASSERT_EQ(S_OK, source->QueryInterface(IID_PPV_ARGS(&topology)));
    DWORD count = 0;
    ASSERT_EQ(S_OK, topology->get_NumNodes(&count));
    // The search runs through all nodes without stopping, so the last device-specific one would
    // win if there were several.
    for (DWORD n = 0; n < count; ++n) {
      GUID type{};
      ASSERT_EQ(S_OK, topology->get_NodeType(n, &type));
      if (IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC)) node = n;
    }
    ASSERT_EQ(S_OK, topology->CreateNodeInstance(node, IID_PPV_ARGS(&control)));
  }

  // The topology flag is added to the caller's flags because the request is addressed to a node.
  // The size passed is that of the whole KSP_NODE, as NodeId lies behind the embedded Property
  // header.
  HRESULT Request(ULONG id, ULONG flags, void* data, ULONG length, ULONG* returned) {
    KSP_NODE p{};
    p.Property.Set = kDepthUnit;
    p.Property.Id = id;
    p.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeId = node;
    return control->KsProperty(&p.Property, sizeof(p), data, length, returned);
  }

  // Members are destroyed in reverse order, so the COM pointers declared below are released before
  // the simulator they talk to goes away.
  camsim::Simulator sim;
  std::string camera;
  ComPtr<IMFMediaSource> source;
  ComPtr<IKsTopologyInfo> topology;
  ComPtr<IKsControl> control;
  // Starts at a value other than a likely index, so a search that finds nothing is not mistaken
  // for node 0.
  DWORD node = 99;
};

TEST_F(KsExtensionUnitTest, GetSetAndTheRangeReplyLayout) {
  EXPECT_EQ(2u, node);
  uint8_t value = 9;
  ULONG returned = 0;
  ASSERT_EQ(S_OK, Request(1, KSPROPERTY_TYPE_SET, &value, 1, &returned));
  // Reset to 0 so that the 9 checked below can only have come back from the unit.
  value = 0;
  ASSERT_EQ(S_OK, Request(1, KSPROPERTY_TYPE_GET, &value, 1, &returned));
  EXPECT_EQ(9, value);
  EXPECT_EQ(1u, returned);

  // The reply is 56 bytes of headers followed by step, minimum and maximum, one byte each for this
  // property: 56 + 3 = 59.
  uint8_t reply[59] = {};
  ASSERT_EQ(S_OK, Request(1, KSPROPERTY_TYPE_BASICSUPPORT, reply, sizeof(reply), &returned));
  EXPECT_EQ(59u, returned);
  EXPECT_EQ(1, reply[56]);   // step
  EXPECT_EQ(0, reply[57]);   // minimum
  EXPECT_EQ(16, reply[58]);  // maximum
  uint8_t defaults[58] = {};
  ASSERT_EQ(S_OK, Request(1, KSPROPERTY_TYPE_DEFAULTVALUES, defaults, sizeof(defaults), &returned));
  // The default value sits at offset 56, the place where the range reply has its step.
  EXPECT_EQ(16, defaults[56]);

  // 300 does not fit into one byte, so reading it back shows that both bytes of the property
  // travel.
  uint16_t fps = 300;
  ASSERT_EQ(S_OK, Request(7, KSPROPERTY_TYPE_SET, &fps, 2, &returned));
  fps = 0;
  ASSERT_EQ(S_OK, Request(7, KSPROPERTY_TYPE_GET, &fps, 2, &returned));
  EXPECT_EQ(300, fps);

  EXPECT_TRUE(FAILED(
      Request(4, KSPROPERTY_TYPE_SET, &value, 1, &returned)));  // the last error is read only
  EXPECT_TRUE(FAILED(Request(42, KSPROPERTY_TYPE_GET, &value, 1, &returned)));
}

TEST_F(KsExtensionUnitTest, TheEnabledEventFiresOnAFirmwareErrorUntilDisabled) {
  // An auto-reset event: the first successful wait uses up the signal, so the later wait can only
  // see a new one.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  KSEVENT e{};
  e.Set = KSEVENTSETID_VIDCAPTOSTI;
  e.Id = KSEVENT_VIDCAP_AUTO_UPDATE;
  e.Flags = KSEVENT_TYPE_ENABLE;
  KSEVENTDATA data{};
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = event;
  ULONG returned = 0;
  ASSERT_EQ(S_OK, control->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned));
  // The helper returns 1 while the event is enabled and 0 after it has been disabled below.
  EXPECT_EQ(1, videotest::RaiseFirmwareError(camera, 2, 9));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));
  uint8_t number = 0;
  ASSERT_EQ(S_OK, Request(4, KSPROPERTY_TYPE_GET, &number, 1, &returned));
  EXPECT_EQ(9, number);

  // A null event of length 0 means disable. The KSEVENTDATA passed when enabling tells which event
  // is meant, so it must stay alive until then.
  ASSERT_EQ(S_OK, control->KsEvent(nullptr, 0, &data, sizeof(data), &returned));
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, 2, 5));
  // This wait is expected to run out, hence the short limit.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 50));
  EXPECT_TRUE(FAILED(
      control->KsEvent(nullptr, 0, &data, sizeof(data), &returned)));  // not enabled any more
  CloseHandle(event);
}

}  // namespace
