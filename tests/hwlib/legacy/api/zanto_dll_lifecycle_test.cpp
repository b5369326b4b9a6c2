// The exported object's life: objects made and destroyed on several threads share one device
// manager, made once under its guard; the first object starts the manager's threads, a second
// starts none, and the last one tears the process-wide services down, after which a new object
// starts over.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/device/manager.h"
#include "hwlib/streams/projection/projection.h"

namespace {

int ThreadsOfProcess() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

TEST(ZantoDllLifecycle, ObjectsMadeOnManyThreadsShareOneManagerTornDownWithTheLast) {
  camsim::Simulator camsim;
  camsim.AddCamera(0x0A66);
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Zanto::CZANTO_DLL>> objects(kThreads);
  std::vector<Manager*> seen(kThreads, nullptr);
  std::vector<ZantoTools*> tools(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      objects[i] = std::make_unique<Zanto::CZANTO_DLL>();
      seen[i] = Manager::Current();
      tools[i] = ZantoTools::Instance();
      EXPECT_EQ(objects[i]->GetNumberOfConnectedZANTODevices(), 1);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(tools[i], tools[0]);
  }

  // Destroyed on several threads, all but one: the library stays.
  threads.clear();
  for (int i = 1; i < kThreads; ++i) threads.emplace_back([&, i] { objects[i].reset(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Manager::Current(), seen[0]);
  EXPECT_EQ(objects[0]->GetNumberOfConnectedZANTODevices(), 1);

  objects[0].reset();
  EXPECT_EQ(Manager::Current(), nullptr);

  // A later object starts over with a fresh manager.
  Zanto::CZANTO_DLL again;
  EXPECT_NE(Manager::Current(), nullptr);
  EXPECT_EQ(again.GetNumberOfConnectedZANTODevices(), 1);
}

// Without a camera server: nothing else in the process starts threads meanwhile.
TEST(ZantoDllLifecycle, OnlyTheFirstObjectStartsTheManagersThreads) {
  const int before = ThreadsOfProcess();
  auto first = std::make_unique<Zanto::CZANTO_DLL>();
  const int withFirst = ThreadsOfProcess();
  EXPECT_GE(withFirst, before + 2);  // the message pump and the messages thread
  {
    Zanto::CZANTO_DLL second;
    Zanto::CZANTO_DLL copy(second);
    EXPECT_EQ(ThreadsOfProcess(), withFirst);
  }
  // The others' destruction leaves the first's library running.
  EXPECT_NE(Manager::Current(), nullptr);
  first.reset();
  EXPECT_EQ(Manager::Current(), nullptr);
}

// Camera 0's projection is one object for the life of the library: there before the first object
// and after the last (asking makes no manager), the one slot 0 works with while a manager runs,
// usable all along; the thermal loop of slot 0's camera ends with the slot's manager.
TEST(ZantoDllLifecycle, TheProjectionInstanceIsCameraZerosForTheLifeOfTheLibrary) {
  camsim::Simulator camsim;
  camsim.AddCamera(0x0A66);
  ASSERT_EQ(Manager::Current(), nullptr);
  Projection* const zero = Projection::GetInstance();
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(Projection::GetInstance(), zero);
  EXPECT_EQ(Manager::Current(), nullptr);
  {
    Zanto::CZANTO_DLL object;
    ASSERT_NE(Manager::Current(), nullptr);
    EXPECT_EQ(Manager::Current()->GetProjection(0), zero);
    EXPECT_EQ(object.GetCameraProjectionObject(), zero);
    // Opening depth loads the camera's calibration into it and starts its thermal loop.
    ASSERT_EQ(object.InitCamera(Zanto::StreamType_Depth, false), Zanto::zantoSuccess);
    EXPECT_TRUE(zero->IsValid());
    EXPECT_TRUE(zero->ThermalThreadRunning());
    object.CloseCamera(Zanto::StreamType_Depth);
  }
  ASSERT_EQ(Manager::Current(), nullptr);
  EXPECT_EQ(Projection::GetInstance(), zero);
  EXPECT_FALSE(zero->ThermalThreadRunning());
  // Without a manager it still serializes and loads.
  int size = 0;
  ASSERT_EQ(zero->GetProjectionSize(size), Zanto::zantoSuccess);
  std::vector<unsigned char> block(static_cast<size_t>(size));
  ASSERT_EQ(zero->GetSerializedProjectionData(size, block.data()), Zanto::zantoSuccess);
  EXPECT_EQ(zero->SetSerializedProjectionData(block.data()), Zanto::zantoSuccess);
  EXPECT_EQ(Manager::Current(), nullptr);
  // A later manager's slot 0 works with the same object.
  Zanto::CZANTO_DLL again;
  EXPECT_EQ(Manager::Current()->GetProjection(0), zero);
  EXPECT_EQ(again.GetCameraProjectionObject(), zero);
}

}  // namespace
