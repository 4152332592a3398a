#include "host/host_context.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" {
size_t CHostContextSize(void);
size_t CHostContextCommandModeOffset(void);
size_t CHostContextLogMessageOffset(void);
size_t CRequestRecordSize(void);
size_t CRequestRecordRequestTimeOffset(void);
size_t CRequestRecordReserved8Offset(void);
size_t CDateTimeSize(void);
}

namespace {

TEST(HostContextHeader, HasTheSameLayoutInCAndCpp) {
  EXPECT_EQ(CHostContextSize(), sizeof(HostContext));
  EXPECT_EQ(CHostContextCommandModeOffset(), offsetof(HostContext, commandMode));
  EXPECT_EQ(CHostContextLogMessageOffset(), offsetof(HostContext, LogMessage));
  EXPECT_EQ(CRequestRecordSize(), sizeof(RequestRecord));
  EXPECT_EQ(CRequestRecordRequestTimeOffset(), offsetof(RequestRecord, requestTime));
  EXPECT_EQ(CRequestRecordReserved8Offset(), offsetof(RequestRecord, reserved8));
  EXPECT_EQ(CDateTimeSize(), sizeof(COleDateTime));
}

}  // namespace
