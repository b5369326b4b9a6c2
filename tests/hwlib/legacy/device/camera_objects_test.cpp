// A camera slot's take / give-back discipline and its part-in-use protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "hwlib/legacy/device/camera_objects.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(CameraObjects, ASlotThatIsNotAliveRefusesUsersAndIsDestroyedAtOnce) {
  ZantoCameraObjects slot(nullptr, nullptr);
  EXPECT_FALSE(slot.Acquire());
  EXPECT_EQ(slot.Users(), 0);
  auto destroyed = std::async(std::launch::async, [&] { slot.DestroyCamera(); });
  EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

TEST(CameraObjects, DestroyWaitsForTheUserThatHoldsTheSlot) {
  ZantoCameraObjects slot(nullptr, nullptr);
  slot.MarkAlive();
  ASSERT_TRUE(slot.Acquire());
  auto destroyed = std::async(std::launch::async, [&] { slot.DestroyCamera(); });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
  // A take while the slot goes is refused and changes nothing the destruction waits on.
  EXPECT_FALSE(slot.Acquire());
  slot.Release();
  EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

// Takes refused while the slot goes must not leave the idle event reset: the destruction then
// waited for ever for users that never came.
TEST(CameraObjects, DestroyEndsWhileTakesAreRefusedAroundIt) {
  for (int round = 0; round < 20; ++round) {
    ZantoCameraObjects slot(nullptr, nullptr);
    slot.MarkAlive();
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int i = 0; i < 6; ++i) {
      users.emplace_back([&] {
        while (!stop) {
          if (slot.Acquire()) slot.Release();
        }
      });
    }
    std::this_thread::sleep_for(2ms);
    auto destroyed = std::async(std::launch::async, [&] { slot.DestroyCamera(); });
    const bool ended = destroyed.wait_for(5s) == std::future_status::ready;
    stop = true;
    for (auto& user : users) user.join();
    ASSERT_TRUE(ended) << "round " << round;
    EXPECT_FALSE(slot.Alive());
  }
}

struct InUseCase {
  const char* name;
  int marked;  // 0 colour, 1 depth, 2 both
  int waited;
  bool blocks;
};

class PartInUse : public testing::TestWithParam<InUseCase> {};

TEST_P(PartInUse, AWaitBlocksOnlyOnThePartsItTouches) {
  ZantoCameraObjects slot(nullptr, nullptr);
  slot.MarkInUse(GetParam().marked);
  EXPECT_TRUE(slot.IsInUse(GetParam().marked));
  auto waited = std::async(std::launch::async, [&] {
    slot.WaitUntilNotInUse(GetParam().waited);
    // It returns holding the camera mutex, which the caller gives back.
    slot.CameraMutex().unlock();
    return true;
  });
  if (GetParam().blocks) {
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    slot.MarkNotInUse(GetParam().marked);
  }
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  slot.MarkNotInUse(GetParam().marked);
  EXPECT_FALSE(slot.IsInUse(2));
}

const InUseCase kInUseCases[] = {
    {"colour marked colour waited", 0, 0, true}, {"colour marked depth waited", 0, 1, false},
    {"depth marked colour waited", 1, 0, false}, {"depth marked both waited", 1, 2, true},
    {"both marked colour waited", 2, 0, true},   {"both marked depth waited", 2, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Parts, PartInUse, testing::ValuesIn(kInUseCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
