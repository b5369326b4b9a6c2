// The event holder: a manual-reset event not signalled, and the exception of a failed creation.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/synch.h"
#include "platform/win32/windows.h"
#include "service/common/win32_exception.h"
#include "service/libnox/event_holder.h"

namespace {

TEST(EventHolder, IsAManualResetEventNotSignalled) {
  nox::EventHolder event = nox::CreateManualResetEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(event.get()));
  // Manual reset: a wait leaves it signalled.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(EventHolder, ANullEventThrowsTheLastErrorOfItsCreation) {
  EXPECT_NO_THROW(nox::ThrowIfEventNull(nox::CreateManualResetEvent()));
  SetLastError(8);
  try {
    nox::ThrowIfEventNull(nox::EventHolder());
    ADD_FAILURE() << "no exception";
  } catch (const kolva::win32::Win32Exception& e) {
    EXPECT_EQ(e.Code(), 8u);
    EXPECT_EQ(std::string(e.what()).rfind("CreateEvent failed: (error 0x8)", 0), 0u) << e.what();
  }
}

}  // namespace
