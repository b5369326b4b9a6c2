// The exported object's device list against camsim in this process, in a process of its own so
// that no other test's cameras are present: a camera that arrives between the count and the list.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/device/manager.h"
#include "tests/support/event_recorder.h"

namespace {

using namespace Zanto;

constexpr uint16_t kGen10Product = 0x0A66;

// An importer's array of device records, the last ending where an inaccessible page begins: a
// record written past the array faults.
class RecordsAtAGuardPage {
 public:
  explicit RecordsAtAGuardPage(int count) {
    const size_t bytes = sizeof(TZANTODeviceDetails) * static_cast<size_t>(count);
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_ = (bytes + page_ - 1) / page_ * page_;
    void* p =
        mmap(nullptr, data_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(p);
    mprotect(base_ + data_, page_, PROT_NONE);
    records_ = reinterpret_cast<TZANTODeviceDetails*>(base_ + data_ - bytes);
    for (int i = 0; i < count; ++i) new (&records_[i]) TZANTODeviceDetails();
  }
  ~RecordsAtAGuardPage() { munmap(base_, data_ + page_); }
  RecordsAtAGuardPage(const RecordsAtAGuardPage&) = delete;
  RecordsAtAGuardPage& operator=(const RecordsAtAGuardPage&) = delete;
  TZANTODeviceDetails* get() { return records_; }

 private:
  size_t page_ = 0;
  size_t data_ = 0;
  unsigned char* base_ = nullptr;
  TZANTODeviceDetails* records_ = nullptr;
};

// The importer sizes the list by the count it was given; a camera that arrives before the list is
// read raises the manager's count, yet the list keeps to the length the importer was told.
TEST(DeviceListing, ACameraArrivingAfterTheCountIsNotWrittenPastTheList) {
  camsim::Simulator camsim;
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  ASSERT_EQ(dll.GetNumberOfConnectedZANTODevices(), 1);
  RecordsAtAGuardPage one(1);
  camsim.AddCamera(kGen10Product);
  ASSERT_TRUE(tstest::Eventually(
      [] { return Manager::Instance()->GetNumberOfConnectedZANTODevices() == 2; }, 20000));
  ASSERT_EQ(dll.GetListOfZANTODevices(one.get()), zantoSuccess);
  EXPECT_NE(one.get()[0].DeviceID[0], 0);
  // Asked again, the count covers both cameras, and so does the list.
  ASSERT_EQ(dll.GetNumberOfConnectedZANTODevices(), 2);
  RecordsAtAGuardPage both(2);
  ASSERT_EQ(dll.GetListOfZANTODevices(both.get()), zantoSuccess);
  EXPECT_NE(both.get()[1].DeviceID[0], 0);
  EXPECT_STRNE(both.get()[0].DeviceID, both.get()[1].DeviceID);
}

}  // namespace
