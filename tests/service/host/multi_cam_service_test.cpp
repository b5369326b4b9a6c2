/*
 * Runs the multi-camera service over a fake camera family and checks that the process-wide
 * platform registry follows whatever the family lists. A test writes the global listing, the
 * plugin hands it to the service, and the wrapper either stands for a camera or throws for it.
 * Results are read back from the service's known cameras, the platform's device count and the
 * captured log. The listing has to be set before the service is built, because construction
 * already enumerates.
 */
#include "service/host/multi_cam_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/host/device_platform.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/host/service_fakes.h"

namespace {

using namespace tstest;

struct Details {
  std::string id;
  std::u16string depthPath;
};

// What the fake camera family lists next, shared with the plugin the service makes.
struct Listing {
  // Device events queue an enumeration whose effect the test polls for, so the plugin may read the
  // listing while the test thread writes it.
  std::mutex mutex;
  std::vector<Details> cameras;
  std::vector<std::string> failingIds;  // their wrapper cannot be made
};
Listing g_listing;

void List(std::vector<Details> cameras) {
  std::lock_guard<std::mutex> lock(g_listing.mutex);
  g_listing.cameras = std::move(cameras);
}

class DetailsWrapper : public FakeWrapper {
 public:
  // Keeps the depth path as the device's identity, the value that the plugin's matcher compares. A
  // listed failing id makes construction throw, and unwinding releases the listing's mutex.
  explicit DetailsWrapper(const Details& details) : did_(details.depthPath) {
    std::lock_guard<std::mutex> lock(g_listing.mutex);
    for (const std::string& id : g_listing.failingIds) {
      if (id == details.id) throw nox::CameraException("camera " + id + " cannot be opened");
    }
  }
  _DeviceBaseInfo QueryPldBuffer() override {
    _DeviceBaseInfo info{};
    // The zeroed struct supplies the terminator, which matters because the matcher reads did as a
    // null-terminated string. A path over 255 units would be cut and no longer equal its details.
    for (size_t i = 0; i < did_.size() && i < 255; ++i) info.did[i] = did_[i];
    return info;
  }

 private:
  std::u16string did_;
};

struct Plugin {
  // Returns a copy made under the lock, so an enumeration works on a snapshot even if the test
  // replaces the listing meanwhile.
  std::vector<Details> GetCamerasDetails(const nox::EventLogFunction&) {
    std::lock_guard<std::mutex> lock(g_listing.mutex);
    return g_listing.cameras;
  }
  std::string CameraDetailsToString(Details details) { return "cam - " + details.id; }
  // Ties a registered device to a listing entry by depth path alone; the id plays no part here.
  std::function<bool(std::shared_ptr<nox::CaptureDevice>, const Details&)> GetCameraMatcher() {
    return [](std::shared_ptr<nox::CaptureDevice> device, const Details& details) {
      const _DeviceBaseInfo info = device->GetDeviceInfo();
      return std::u16string(reinterpret_cast<const char16_t*>(info.did)) == details.depthPath;
    };
  }
  // This order shows in the expected log lines: a listing of b, a is added as a, then b.
  bool CompareCameraDetails(const Details& a, const Details& b) { return a.id < b.id; }
};

using Service = nox::MultiCamService<Details, DetailsWrapper, Plugin>;

// The path is derived from the id, "a" giving "depth#a", so different ids also differ for the
// matcher.
Details Cam(const std::string& id) { return {id, u"depth#" + platform::Utf8ToUtf16(id)}; }

std::vector<std::string> Ids(const std::vector<Details>& details) {
  std::vector<std::string> ids;
  for (const Details& d : details) ids.push_back(d.id);
  return ids;
}

struct EnumerationCase {
  const char* name;
  std::vector<std::vector<Details>> listings;  // the first at construction, then one each
  std::vector<std::string> failing;
  std::vector<std::string> known;  // after the last
  std::vector<std::string> lines;  // "Add: ", "Remove: ", "Exist: " lines of the last enumeration
};

class MultiCamTest : public ::testing::TestWithParam<EnumerationCase> {
 protected:
  // The listing is global, so it is emptied here to keep one test's cameras out of the next.
  ~MultiCamTest() override {
    std::lock_guard<std::mutex> lock(g_listing.mutex);
    g_listing.cameras.clear();
    g_listing.failingIds.clear();
  }
  // Collects the walk lines logged at index from or later. A rfind from position 0 can match only
  // at the start, so it serves as a prefix test.
  std::vector<std::string> WalkLines(size_t from) {
    std::vector<std::string> lines;
    const auto records = log.Records();
    for (size_t i = from; i < records.size(); ++i) {
      const std::string& m = records[i].message;
      if (m.rfind("Add: ", 0) == 0 || m.rfind("Remove: ", 0) == 0 || m.rfind("Exist: ", 0) == 0) {
        lines.push_back(m);
      }
    }
    return lines;
  }

  ClockInstall clock;
  CapturingLogger log{qvrlog::kDebug};
  std::shared_ptr<FakeCameraFactory> factory = std::make_shared<FakeCameraFactory>();
};

TEST_P(MultiCamTest, KeepsThePlatformInStepWithTheListing) {
  const EnumerationCase& c = GetParam();
  {
    // This lock must end before List is called, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_listing.mutex);
    g_listing.failingIds = c.failing;
  }
  List(c.listings[0]);
  Service service(nullptr, factory);
  size_t from = 0;
  for (size_t i = 1; i < c.listings.size(); ++i) {
    List(c.listings[i]);
    // Taken afresh before each enumeration, so only the last one's lines are compared. With a
    // single listing the loop is skipped, from stays 0 and the lines of construction count.
    from = log.Records().size();
    service.EnumerateDevices();
  }
  EXPECT_EQ(Ids(service.KnownForTesting()), c.known);
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), static_cast<int>(c.known.size()));
  EXPECT_EQ(WalkLines(from), c.lines);
}

// In the interleaved row, known a, c meets listed b, d, and removals and additions come out merged
// in id order. In the failing row x never became known, so the second enumeration logs "Add" for
// it again, not "Exist".
const EnumerationCase kEnumerations[] = {
    {"AddsInIdentifierOrder",
     {{Cam("b"), Cam("a")}},
     {},
     {"a", "b"},
     {"Add: cam - a", "Add: cam - b"}},
    {"UnpluggingOneRemovesJustIt",
     {{Cam("a"), Cam("b")}, {Cam("b")}},
     {},
     {"b"},
     {"Remove: cam - a", "Exist: cam - b"}},
    {"PluggingBackAddsIt",
     {{Cam("b")}, {Cam("a"), Cam("b")}},
     {},
     {"a", "b"},
     {"Add: cam - a", "Exist: cam - b"}},
    {"AddsAndRemovesInterleaved",
     {{Cam("a"), Cam("c")}, {Cam("b"), Cam("d")}},
     {},
     {"b", "d"},
     {"Remove: cam - a", "Add: cam - b", "Remove: cam - c", "Add: cam - d"}},
    {"EmptyListingRemovesEveryCamera",
     {{Cam("a"), Cam("b")}, {}},
     {},
     {},
     {"Remove: cam - a", "Remove: cam - b"}},
    {"ACameraThatFailsIsNotKnownAndTriedAgain",
     {{Cam("a"), Cam("x")}, {Cam("a"), Cam("x")}},
     {"x"},
     {"a"},
     {"Exist: cam - a", "Add: cam - x"}},
    {"NoCameras", {{}}, {}, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Listings, MultiCamTest, ::testing::ValuesIn(kEnumerations),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera that cannot be added says why, in one error line, and the others are served.
TEST_F(MultiCamTest, AFailedAddIsAnErrorLineWithTheReason) {
  {
    std::lock_guard<std::mutex> lock(g_listing.mutex);
    g_listing.failingIds = {"x"};
  }
  List({Cam("a"), Cam("x")});
  Service service(nullptr, factory);
  EXPECT_EQ(Ids(service.KnownForTesting()), std::vector<std::string>{"a"});
  // The expected text comes from what() of an equal exception, so the test does not depend on how
  // the class formats its message.
  const std::string reason = nox::CameraException("camera x cannot be opened").what();
  std::vector<std::string> errors;
  for (const auto& r : log.Records()) {
    if (r.level == qvrlog::kError) errors.push_back(r.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to add the camera " + reason + "."});
}

TEST_F(MultiCamTest, DeviceEventsQueueAnEnumerationAndTeardownEmptiesThePlatform) {
  List({Cam("a")});
  {
    Service service(nullptr, factory);
    EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 1);
    List({Cam("a"), Cam("b")});
    // Any path, the virtual driver's too, asks for a full enumeration.
    service.OnConnect(u"\\\\?\\root#image#0000");
    // The enumeration is queued, not finished when OnConnect returns, hence the polling.
    ASSERT_TRUE(Eventually([] { return nox::Platform::Instance().QueryDeviceNum(0) == 2; }));
    List({Cam("b")});
    service.OnDisconnect(u"");
    ASSERT_TRUE(Eventually([] { return nox::Platform::Instance().QueryDeviceNum(0) == 1; }));
    service.OnSuspend();
    service.OnResume();
  }
  // Camera b was still registered when the service went out of scope, so the zero shows that its
  // destructor removed it.
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 0);
}

}  // namespace
