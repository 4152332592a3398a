#include <gtest/gtest.h>

#include <ctime>

#include "fakes/virtual_clock.h"
#include "platform/clock.h"
#include "platform/extension_module.h"
#include "platform/ole_date_time.h"

namespace {

TEST(PlatformClock, VirtualClockDrivesNowAndSleep) {
  {
    fakes::VirtualClock clock(2025, 3, 15, 10, 0, 0);
    platform::Sleep(1500);
    platform::Sleep(0);  // nothing to sleep: the clock is not asked
    const COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_EQ(now.GetHour(), 10);
    EXPECT_EQ(now.GetSecond(), 1);
    EXPECT_EQ(clock.sleeps, std::vector<std::int32_t>{1500});
  }
  // The real clock is back: local time within a few seconds of the system's.
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  EXPECT_EQ(now.GetYear(), local.tm_year + 1900);
  EXPECT_EQ(now.GetStatus(), COleDateTime::valid);
}

TEST(ExtensionModuleChain, AModuleJoinsOnceAndLeavesAlone) {
  int first = 0, second = 0;
  AFX_EXTENSION_MODULE a, b, none;
  EXPECT_EQ(AfxInitExtensionModule(none, nullptr), 0);
  ASSERT_NE(AfxInitExtensionModule(a, &first), 0);
  ASSERT_NE(AfxInitExtensionModule(b, &second), 0);
  new CDynLinkLibrary(a);
  new CDynLinkLibrary(b);
  EXPECT_EQ(AfxCountExtensionModule(&first), 1);
  AfxTermExtensionModule(a);
  EXPECT_EQ(AfxCountExtensionModule(&first), 0);
  EXPECT_EQ(AfxCountExtensionModule(&second), 1);
  AfxTermExtensionModule(b);
  AfxTermExtensionModule(b);  // a second term finds nothing to do
  EXPECT_EQ(AfxCountExtensionModule(&second), 0);
}

}  // namespace
