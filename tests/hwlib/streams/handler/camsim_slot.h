// Camera zero as the device manager sets it up, over camsim running as its own process: the slot,
// its hardware layers and its stream handler, for the tests that talk to the simulated camera.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"
#include "platform/com/objbase.h"

namespace streamtest {

inline int Camsim(const std::string& args) {
  const std::string cmd = std::string(CAMSIM_EXECUTABLE) + " " + args + " > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline constexpr const char* kGeneration10Product = "0A66";
inline constexpr const char* kGeneration15Product = "0AA2";

class CamsimSlot {
 public:
  // Starts camsim with one camera of the product and makes camera zero's slot.
  void Start(const std::string& product) {
    StartCamsim(product);
    if (!::testing::Test::HasFatalFailure()) MakeSlot();
  }

  // Start's two halves, for a test that sets the camera's state before the slot opens it.
  void StartCamsim(const std::string& product) {
    ASSERT_EQ(0, Camsim("start --cameras 1 --product " + product));
    started_ = true;
  }
  void MakeSlot() {
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    Manager::SetHalFactory(&MakeCompositeZANTOHal);
    manager = Manager::Instance();
    OwnedPtr<CompositeZANTOHal> enumeration = manager->CreateHal(-1);
    ASSERT_TRUE(enumeration);
    ASSERT_EQ(1, enumeration->GetNumberOfConnectedZANTODevices());
    Zanto::TZANTODeviceDetails details;
    ASSERT_EQ(Zanto::zantoSuccess, enumeration->GetListOfZANTODevices(&details, 1));
    auto owned = std::make_unique<CameraObject>(&details);
    slot = owned.get();
    manager->PlaceCamera(0, std::move(owned));
    slot->m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(details.Generation));
    slot->m_hal = manager->CreateHal(*slot);
    ASSERT_TRUE(slot->m_hal);
    ASSERT_EQ(Zanto::zantoSuccess, slot->m_hal->UpdateDeviceId(slot->m_deviceDetails->DeviceID));
    slot->CreateSyncStreamFactory();
    slot->CreateStreamHandler();
    fsm = slot->StreamHandler();
    ASSERT_NE(nullptr, fsm);
  }
  ~CamsimSlot() {
    if (fsm) fsm->CloseCamera(Zanto::StreamType_ColorAndDepth, false);
    if (manager) Manager::DeleteInstance();
    Manager::SetHalFactory(nullptr);
    if (comInitialised_) CoUninitialize();
    if (started_) Camsim("stop");
  }

  Manager* manager = nullptr;
  CameraObject* slot = nullptr;  // owned by the manager
  StreamsHandlerFSM* fsm = nullptr;

 private:
  bool started_ = false;
  bool comInitialised_ = false;
};

}  // namespace streamtest
