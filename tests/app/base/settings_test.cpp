// The forms of --serial and --line: what they mean, and the clear refusal of anything else.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "base/settings.h"

namespace {

using settings::Flow;
using settings::Parity;

struct SerialCase {
  const char* text;
  int baud;
  int dataBits;
  Parity parity;
  int stopBits;
  Flow flow;
};

TEST(SerialSpec, ReadsBaudFrameAndFlow) {
  const SerialCase cases[] = {
      {"9600,8N1", 9600, 8, Parity::kNone, 1, Flow::kNone},
      {"1200,7E1", 1200, 7, Parity::kEven, 1, Flow::kNone},
      {"19200,7o2", 19200, 7, Parity::kOdd, 2, Flow::kNone},
      {"115200,8N1,rtscts", 115200, 8, Parity::kNone, 1, Flow::kRtsCts},
      {"2400,8E2,XONXOFF", 2400, 8, Parity::kEven, 2, Flow::kXonXoff},
      {"4800,8N1,none", 4800, 8, Parity::kNone, 1, Flow::kNone},
  };
  for (const SerialCase& c : cases) {
    auto parsed = settings::ParseSerialSpec(c.text);
    ASSERT_TRUE(std::holds_alternative<settings::SerialSettings>(parsed)) << c.text << ": " << std::get<std::string>(parsed);
    const auto& s = std::get<settings::SerialSettings>(parsed);
    EXPECT_EQ(s.baud, c.baud) << c.text;
    EXPECT_EQ(s.dataBits, c.dataBits) << c.text;
    EXPECT_EQ(s.parity, c.parity) << c.text;
    EXPECT_EQ(s.stopBits, c.stopBits) << c.text;
    EXPECT_EQ(s.flow, c.flow) << c.text;
  }
}

TEST(SerialSpec, RefusesWhatItCannotHonourAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"9600", "BAUD,8N1"},          {"9600,", "BAUD,8N1"},         {",8N1", "BAUD,8N1"},
      {"9600,8N", "BAUD,8N1"},        {"9600,8N1,", "BAUD,8N1"},     {"96OO,8N1", "BAUD,8N1"},
      {"9600,8X1", "parity \"X\""},   {"9600,8M1", "parity \"M\""},  {"9600,8S1", "parity \"S\""},
      {"9601,8N1", "9601"},           {"9600,5N1", "5 data bits"},  {"9600,8N3", "3 stop bits"},
      {"9600,8N1,dtrdsr", "dtrdsr"},  {"9600,8N15", "BAUD,8N1"},    {"9600 ,8N1", "BAUD,8N1"},
  };
  for (const auto& [text, mentions] : cases) {
    auto parsed = settings::ParseSerialSpec(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_NE(std::get<std::string>(parsed).find(mentions), std::string::npos) << text << ": " << std::get<std::string>(parsed);
  }
}

TEST(LineSpec, TellsSerialTcpAndFileApart) {
  auto serial = std::get<settings::LineSpec>(settings::ParseLineSpec("/dev/ttyUSB0"));
  EXPECT_EQ(serial.kind, settings::LineKind::kSerial);
  EXPECT_EQ(serial.path, "/dev/ttyUSB0");
  auto tcp = std::get<settings::LineSpec>(settings::ParseLineSpec("tcp:127.0.0.1:4001"));
  EXPECT_EQ(tcp.kind, settings::LineKind::kTcp);
  EXPECT_EQ(tcp.host, "127.0.0.1");
  EXPECT_EQ(tcp.port, "4001");
  auto v6 = std::get<settings::LineSpec>(settings::ParseLineSpec("tcp:[::1]:4001"));
  EXPECT_EQ(v6.host, "::1");
  auto file = std::get<settings::LineSpec>(settings::ParseLineSpec("file:capture.bin"));
  EXPECT_EQ(file.kind, settings::LineKind::kFile);
  EXPECT_EQ(file.path, "capture.bin");
}

TEST(LineSpec, RefusesMalformedLines) {
  for (const char* text : {"ttyUSB0", "tcp:", "tcp:host", "tcp::4001", "tcp:host:0", "tcp:host:65536",
                           "tcp:host:port", "file:", "", "udp:host:1"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(settings::ParseLineSpec(text))) << text;
  }
}

TEST(ConfigValue, RefusesANulByteAnywhereAndNamesTheKey) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"file:capture.bin", false}, {"", false},          {"\x01\x7f\xff", false}, {"\0"s, true},
      {"\0capture.bin"s, true},    {"file:a\0b"s, true}, {"capture.bin\0"s, true},
  };
  for (const auto& [value, refused] : cases) {
    const settings::Problem problem = settings::CheckConfigValue("run.line", value);
    ASSERT_EQ(problem.has_value(), refused) << value.size() << " bytes";
    if (refused) {
      EXPECT_EQ(*problem, "the value of run.line holds a NUL byte");
    }
  }
}

}  // namespace

TEST(Site, IsAShortNameOfLettersDigitsDotsDashesAndUnderscores) {
  struct Case {
    std::string site;
    bool good;
  };
  for (const Case& c : {Case{"zagreb", true}, Case{"Split-2", true}, Case{"pbx.rijeka_1", true}, Case{"7", true},
                        Case{std::string(63, 'a'), true}, Case{std::string(64, 'a'), false}, Case{"", false},
                        Case{"-zagreb", false}, Case{".", false}, Case{"zagreb centar", false},
                        Case{"zagreb/split", false}, Case{"za\ngreb", false}, Case{"\xC4\x8D" "akovec", false}}) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(!settings::CheckSite(c.site).has_value(), c.good);
  }
  EXPECT_FALSE(settings::CheckSite(settings::DefaultSite()).has_value()) << settings::DefaultSite();
}

TEST(LineSpec, ReadsAConverterInTelnetModeAndRefusesItsMalformedForms) {
  auto rfc = std::get<settings::LineSpec>(settings::ParseLineSpec("rfc2217:10.0.0.5:4001"));
  EXPECT_EQ(rfc.kind, settings::LineKind::kRfc2217);
  EXPECT_EQ(rfc.host, "10.0.0.5");
  EXPECT_EQ(rfc.port, "4001");
  EXPECT_EQ(std::get<settings::LineSpec>(settings::ParseLineSpec("rfc2217:[::1]:7")).host, "::1");
  for (const char* text : {"rfc2217:", "rfc2217:host", "rfc2217::4001", "rfc2217:host:0", "rfc2217:host:65536",
                           "rfc2217:host:port", "rfc2217", "RFC2217:host:1"}) {
    const auto parsed = settings::ParseLineSpec(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
  }
  EXPECT_NE(std::get<std::string>(settings::ParseLineSpec("rfc2217:host")).find("rfc2217:HOST:PORT"),
            std::string::npos);
}
namespace {

TEST(Duration, ReadsSecondsMinutesAndHoursAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"90s", 90},          {"30m", 1800},     {"4h", 14400},      {"1s", 1},
      {"8784h", 8784 * 3600},                                        // a leap year, the longest
      {"8785h", std::nullopt},                                       // longer than a year
      {"0s", std::nullopt}, {"-5m", std::nullopt}, {"+5m", std::nullopt}, {"5", std::nullopt},
      {"m", std::nullopt},  {"", std::nullopt},    {"5 m", std::nullopt}, {"5d", std::nullopt},
      {"1.5h", std::nullopt}, {"5M", std::nullopt}, {"99999999999999999999s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::ParseDuration(c.text), c.seconds) << c.text;
}

TEST(Duration, IsDescribedInTheLargestUnitThatDividesIt) {
  const std::pair<std::int64_t, const char*> cases[] = {{90, "90s"}, {120, "2m"}, {5400, "90m"}, {7200, "2h"}, {3601, "3601s"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(settings::DescribeDuration(seconds), text);
    EXPECT_EQ(settings::ParseDuration(text), seconds) << text;
  }
}

}  // namespace
