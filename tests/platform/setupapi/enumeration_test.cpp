// SetupAPI over camsim: the walk the hardware library makes (class set, interfaces by index, detail
// with its size query, device properties by the interface's index), one and two cameras.
#include "camsim/simulator.h"
#include "platform/setupapi/setupapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Walks camera device interfaces through SetupAPI and compares their paths, names and locations
// with the simulated cameras. Walk opens a set for a class GUID, steps through its interfaces
// until the enumeration ends and fills one Seen for each, with Property reading the registry
// strings. Cameras have to be added before a set is taken, since a set keeps what it found when it
// was made. The last test calls the API directly to check short buffers, wrong record sizes and
// closed handles.
constexpr GUID kHwm = platform::GuidFromText("{175695CD-30D9-4F87-8BE3-5A8270F49A31}");
constexpr GUID kCapture = platform::GuidFromText("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");

struct Seen {
  std::u16string path;
  std::u16string friendlyName;
  std::u16string location;
};

// Walk passes an interface's index here as a device index. That pairs them rightly only while the
// set lists one interface per device, in the same order.
std::u16string Property(HDEVINFO set, DWORD index, DWORD property) {
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof(info);
  EXPECT_TRUE(SetupDiEnumDeviceInfo(set, index, &info));
  // Zero-filled, so a failed read returns an empty string after the test failure is recorded. The
  // call takes the size in bytes: 256 characters are 512.
  WCHAR text[256] = {};
  DWORD type = 0;
  EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(
      set, &info, property, &type, reinterpret_cast<PBYTE>(text), sizeof(text), nullptr))
      << GetLastError();
  EXPECT_EQ(type, REG_SZ);
  return text;
}

std::vector<Seen> Walk(const GUID& guid) {
  std::vector<Seen> out;
  HDEVINFO set =
      SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // EXPECT and not ASSERT, because a gtest ASSERT can't be used in a function that returns a
  // value.
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data)) {
      // Only this error means the end of the list; another one is reported as a failure instead of
      // passing for a short list.
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_TRUE(IsEqualGUID(data.InterfaceClassGuid, guid));
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // DWORD elements give the record its 4-byte alignment, and the extra one rounds up: 26 bytes
    // give 26 / 4 + 1 = 7 elements, or 28 bytes.
    std::vector<DWORD> buffer(required / 4 + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed record, not of the buffer, which is passed separately.
    detail->cbSize = sizeof(*detail);
    // One byte short is still too small.
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    Seen s;
    s.path = detail->DevicePath;
    // The 4 bytes are cbSize; the path follows with its NUL, two bytes a character. A path of 10
    // characters needs 4 + 11 * 2 = 26.
    EXPECT_EQ(required, 4 + (s.path.size() + 1) * 2);
    s.friendlyName = Property(set, i, SPDRP_FRIENDLYNAME);
    s.location = Property(set, i, SPDRP_LOCATION_INFORMATION);
    out.push_back(s);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return out;
}

TEST(SetupApi, NoCameraGivesAnEmptySet) {
  // Without camsim running, and with camsim but no camera.
  EXPECT_TRUE(Walk(kHwm).empty());
  camsim::Simulator sim;
  EXPECT_TRUE(Walk(kHwm).empty());
}

TEST(SetupApi, OneCameraHasOneCommandInterfaceAndTwoVideoFunctions) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  auto hwm = Walk(kHwm);
  ASSERT_EQ(hwm.size(), 1u);
  EXPECT_EQ(hwm[0].path,
            u"\\\\?\\usb#vid_7a3c&pid_0aa3&mi_04#6&1f2a3b4c&0&0004#{175695cd-30d9-4f87-8be3-"
            u"5a8270f49a31}");
  // Non-ASCII characters of the name come through whole.
  EXPECT_EQ(hwm[0].friendlyName, u"Kolva\u00ae Tessaview\u2122 3D Camera Hardware Monitor");
  EXPECT_EQ(hwm[0].location, u"Port_#0001.Hub_#0001");
  auto video = Walk(kCapture);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].friendlyName, u"Kolva(R) Tessaview\u2122 3D Camera \u2013 RGB");
  EXPECT_NE(video[0].path.find(u"&mi_00#"), std::u16string::npos);
  EXPECT_NE(video[1].path.find(u"&mi_02#"), std::u16string::npos);
}

TEST(SetupApi, TwoCamerasAreListedWithTheirOwnKeysAndLocations) {
  camsim::Simulator sim;
  sim.AddCamera(0x0A66);
  auto second = sim.AddCamera(0x0AA3);
  auto hwm = Walk(kHwm);
  ASSERT_EQ(hwm.size(), 2u);
  EXPECT_NE(hwm[0].path.find(u"pid_0a66&mi_04#6&1f2a3b4c&"), std::u16string::npos);
  EXPECT_NE(hwm[1].path.find(u"pid_0aa3&mi_04#6&202b3c4d&"), std::u16string::npos);
  EXPECT_EQ(hwm[0].location, u"Port_#0001.Hub_#0001");
  EXPECT_EQ(hwm[1].location, u"Port_#0002.Hub_#0001");
  // A set is a snapshot: unplugging leaves a set taken before unchanged.
  HDEVINFO before =
      SetupDiGetClassDevsW(&kHwm, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  sim.Unplug(second);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  // Index 1 is the unplugged camera, still listed in the old set; the new Walk below finds just
  // one.
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(before, nullptr, &kHwm, 1, &data));
  SetupDiDestroyDeviceInfoList(before);
  EXPECT_EQ(Walk(kHwm).size(), 1u);
}

TEST(SetupApi, PropertiesAndBufferRules) {
  camsim::Simulator sim;
  sim.AddCamera(0x0A66);
  HDEVINFO set =
      SetupDiGetClassDevsW(&kHwm, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  DWORD type = 0, required = 0;
  BYTE small[4];
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_LOCATION_INFORMATION, &type,
                                                 small, sizeof(small), &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 20 characters and the NUL, two bytes each: 42. The failed call still reports the full size.
  EXPECT_EQ(required, (std::u16string(u"Port_#0001.Hub_#0001").size() + 1) * 2);

  WCHAR ids[128] = {};
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(
      set, &info, SPDRP_HARDWAREID, &type, reinterpret_cast<PBYTE>(ids), sizeof(ids), nullptr));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // A REG_MULTI_SZ holds several NUL-terminated strings in a row; building the string from the
  // pointer stops at the first NUL, so just the first ID is compared.
  EXPECT_EQ(std::u16string(ids), u"USB\\VID_7A3C&PID_0A66&REV_0100&MI_04");
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(
      set, &info, 0x1F, &type, reinterpret_cast<PBYTE>(ids), sizeof(ids), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

  SP_DEVICE_INTERFACE_DATA bad{};
  bad.cbSize = 28;  // the record of another build
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kHwm, 0, &bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The handle is dead after the first destroy, so these checks must stay last.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
