// centrala setaside: the entries of PACKET.BAD and PACKET.ERR decoded field by field, a partial
// entry counted rather than read, and a missing work directory refused.
#include "workdir/setaside.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/call_line.h"
#include "fakes/temp_dir.h"

namespace {

std::string Entry(const fakes::CallFields& fields, int resendCount) {
  return fakes::BufferBytes(fakes::CallBuffer(fakes::CallLine(fields), resendCount)) + "\r\n";
}

fakes::CallFields Fields(std::string start, std::string pulses, std::string dialled, std::string extension) {
  fakes::CallFields fields;
  fields.start = std::move(start);
  fields.pulses = std::move(pulses);
  fields.dialled = std::move(dialled);
  fields.extension = std::move(extension);
  return fields;
}

TEST(SetAside, DecodesEveryWholeEntryAndCountsTheRest) {
  fakes::TempDir dir;
  fakes::WriteFile("PACKET.BAD", Entry(Fields("13141025", "0005", "0915551234", " 201"), 0) +
                                     Entry(Fields("02300800", "0001", "00385123", "  77"), 2) + "partial");
  std::uint64_t stray = 0;
  const auto entries = setaside::Read("PACKET.BAD", stray);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(stray, 7u);
  EXPECT_EQ(entries[0].start, "13-14 10:25");
  EXPECT_EQ(entries[0].duration, "02:30");
  EXPECT_EQ(entries[0].pulses, "0005");
  EXPECT_EQ(entries[0].extension, "201");
  EXPECT_EQ(entries[0].dialledNumber, "0915551234");
  EXPECT_EQ(entries[0].resendCount, 0);
  EXPECT_EQ(entries[1].start, "02-30 08:00");
  EXPECT_EQ(entries[1].extension, "77");
  EXPECT_EQ(entries[1].resendCount, 2);

  EXPECT_TRUE(setaside::Read("PACKET.ERR", stray).empty()) << "a missing file holds nothing";
  EXPECT_EQ(stray, 0u);
}

TEST(SetAside, PrintsBothFilesAndRefusesAMissingWorkDirectory) {
  fakes::TempDir dir;
  fakes::WriteFile("PACKET.BAD", Entry(Fields("13141025", "0005", "0915551234", " 201"), 0));
  fakes::WriteFile("PACKET.ERR", Entry(Fields("03141025", "0003", "0988", "  42"), 3));
  std::ostringstream out;
  ASSERT_FALSE(setaside::Print(".", out));
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("FILE", 0), 0u) << text;
  const std::size_t bad = text.find("PACKET.BAD  1     13-14 10:25");
  const std::size_t err = text.find("PACKET.ERR  1     03-14 10:25");
  EXPECT_NE(bad, std::string::npos) << text;
  EXPECT_NE(err, std::string::npos) << text;
  EXPECT_LT(bad, err);
  EXPECT_NE(text.find("0988                       3\n"), std::string::npos) << text;

  const app::Outcome missing = setaside::Print("no/such/dir", out);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exitCode, 66);
}

}  // namespace
