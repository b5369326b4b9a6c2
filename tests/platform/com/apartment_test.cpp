/*
 * Checks how threads enter and leave COM apartments, and how the task allocator treats its edge
 * cases. The model is chosen per thread and counted, but a multithreaded apartment opened by one
 * thread is visible to the others. Each successful initialization therefore needs its own
 * CoUninitialize, or later checks for no apartment would fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/objbase.h"

namespace {

using platform::com::Apartment;
using platform::com::CurrentApartment;

TEST(Apartment, CountsPerThreadAndRefusesAModeChange) {
  EXPECT_EQ(CurrentApartment(), Apartment::kNone);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // Refused calls add nothing to the count: the two successes before them, S_OK and S_FALSE, need
  // exactly two CoUninitialize calls.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CurrentApartment(), Apartment::kMultiThreaded);
  CoUninitialize();
  EXPECT_EQ(CurrentApartment(), Apartment::kMultiThreaded);  // one success still open
  CoUninitialize();
  EXPECT_EQ(CurrentApartment(), Apartment::kNone);
  CoUninitialize();  // unbalanced: no effect

  // A fresh start may choose the other model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
  EXPECT_EQ(CurrentApartment(), Apartment::kSingleThreaded);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  // The reserved pointer must be null. The failed call opens nothing, so no CoUninitialize
  // follows.
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(Apartment, ThreadsAreIndependentAndShareTheMultithreadedApartment) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  std::thread([] {
    // Another thread starts afresh.
    EXPECT_EQ(CurrentApartment(), Apartment::kNone);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::thread([] {
    // While the process has a multithreaded apartment, a thread that never joined is in it.
    EXPECT_EQ(CurrentApartment(), Apartment::kMultiThreaded);
    // Being in the shared apartment by default is not a choice, so the thread may still pick the
    // other model and gets S_OK.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CurrentApartment(), Apartment::kSingleThreaded);
    CoUninitialize();
  }).join();
  CoUninitialize();
  std::thread([] { EXPECT_EQ(CurrentApartment(), Apartment::kNone); }).join();
}

TEST(TaskMemory, AllocReallocFree) {
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  p[0] = 'a';
  p[3] = 'd';
  // Bytes 0 and 3 are the ends of the old 4-byte block, so both must survive growth even if the
  // block moves.
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'a');
  EXPECT_EQ(p[3], 'd');
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // freed
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  CoTaskMemFree(nullptr);
}

}  // namespace
