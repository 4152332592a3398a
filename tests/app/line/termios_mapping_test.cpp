// Serial settings to termios: every supported value has its exact flags, every other is refused
// and leaves the termios as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "line/termios_mapping.h"

namespace {

using settings::Flow;
using settings::Parity;
using settings::SerialSettings;

struct Mapping {
  const char* name;
  SerialSettings serial;
  speed_t speed;
  tcflag_t size;
  bool parityOn;
  bool parityOdd;
  bool twoStopBits;
  bool rtscts;
  bool xonxoff;
};

void PrintTo(const Mapping& m, std::ostream* out) { *out << m.name; }

class TermiosMapping : public testing::TestWithParam<Mapping> {};

TEST_P(TermiosMapping, SetsExactlyTheFlagsOfTheSettings) {
  const Mapping& m = GetParam();
  termios tio{};
  ASSERT_FALSE(line::ToTermios(m.serial, tio).has_value());
  EXPECT_EQ(cfgetispeed(&tio), m.speed);
  EXPECT_EQ(cfgetospeed(&tio), m.speed);
  EXPECT_EQ(tio.c_cflag & CSIZE, m.size);
  EXPECT_EQ((tio.c_cflag & PARENB) != 0, m.parityOn);
  EXPECT_EQ((tio.c_cflag & PARODD) != 0, m.parityOdd);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, m.twoStopBits);
  EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, m.rtscts);
  EXPECT_EQ((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), m.xonxoff);
  EXPECT_EQ((tio.c_iflag & (IXON | IXOFF)) == 0, !m.xonxoff);
  EXPECT_EQ((tio.c_cflag & CLOCAL) != 0, !m.rtscts) << "modem lines matter only with hardware flow control";
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  // Raw: no echo, no line editing, no translation of CR or NL, no signals.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  // What a port keeps when it took everything passes the read-back check.
  EXPECT_FALSE(line::CheckReadBack(m.serial, tio).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    SupportedSettings, TermiosMapping,
    testing::Values(
        Mapping{"b300", {300, 8, Parity::kNone, 1, Flow::kNone}, B300, CS8, false, false, false, false, false},
        Mapping{"b1200", {1200, 7, Parity::kEven, 1, Flow::kNone}, B1200, CS7, true, false, false, false, false},
        Mapping{"b2400", {2400, 8, Parity::kNone, 1, Flow::kNone}, B2400, CS8, false, false, false, false, false},
        Mapping{"b4800", {4800, 7, Parity::kOdd, 2, Flow::kNone}, B4800, CS7, true, true, true, false, false},
        Mapping{"b9600", {9600, 8, Parity::kNone, 1, Flow::kNone}, B9600, CS8, false, false, false, false, false},
        Mapping{"b19200", {19200, 8, Parity::kEven, 2, Flow::kRtsCts}, B19200, CS8, true, false, true, true, false},
        Mapping{"b38400", {38400, 7, Parity::kNone, 2, Flow::kXonXoff}, B38400, CS7, false, false, true, false, true},
        Mapping{"b57600", {57600, 8, Parity::kOdd, 1, Flow::kRtsCts}, B57600, CS8, true, true, false, true, false},
        Mapping{"b115200", {115200, 8, Parity::kNone, 1, Flow::kXonXoff}, B115200, CS8, false, false, false, false,
                true},
        Mapping{"b230400", {230400, 8, Parity::kNone, 2, Flow::kNone}, B230400, CS8, false, false, true, false,
                false}),
    [](const testing::TestParamInfo<Mapping>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  SerialSettings serial;
  const char* mentions;  // the message names what was refused
};

void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }

class RefusedSettings : public testing::TestWithParam<Refused> {};

TEST_P(RefusedSettings, AreRefusedWithAReasonAndTouchNothing) {
  const Refused& r = GetParam();
  termios tio{};
  std::memset(&tio, 0x5A, sizeof tio);
  termios before = tio;
  const auto problem = line::ToTermios(r.serial, tio);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find(r.mentions), std::string::npos) << *problem;
  EXPECT_EQ(std::memcmp(&before, &tio, sizeof tio), 0);
}

INSTANTIATE_TEST_SUITE_P(
    UnsupportedSettings, RefusedSettings,
    testing::Values(Refused{"baud9601", {9601, 8, Parity::kNone, 1, Flow::kNone}, "9601"},
                    Refused{"baud14400", {14400, 8, Parity::kNone, 1, Flow::kNone}, "14400"},
                    Refused{"baud0", {0, 8, Parity::kNone, 1, Flow::kNone}, "baud rate 0"},
                    Refused{"baudNegative", {-9600, 8, Parity::kNone, 1, Flow::kNone}, "-9600"},
                    Refused{"fiveDataBits", {9600, 5, Parity::kNone, 1, Flow::kNone}, "5 data bits"},
                    Refused{"sixDataBits", {9600, 6, Parity::kNone, 1, Flow::kNone}, "6 data bits"},
                    Refused{"nineDataBits", {9600, 9, Parity::kNone, 1, Flow::kNone}, "9 data bits"},
                    Refused{"zeroStopBits", {9600, 8, Parity::kNone, 0, Flow::kNone}, "0 stop bits"},
                    Refused{"threeStopBits", {9600, 8, Parity::kNone, 3, Flow::kNone}, "3 stop bits"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(TermiosReadBack, NamesTheSettingThePortDidNotKeep) {
  const SerialSettings serial{19200, 7, Parity::kEven, 2, Flow::kRtsCts};
  termios wanted{};
  ASSERT_FALSE(line::ToTermios(serial, wanted).has_value());
  struct Change {
    const char* mentions;
    void (*apply)(termios&);
  };
  const Change changes[] = {
      {"baud rate", [](termios& t) { cfsetispeed(&t, B9600); cfsetospeed(&t, B9600); }},
      {"data bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }},
      {"parity", [](termios& t) { t.c_cflag |= PARODD; }},
      {"stop bits", [](termios& t) { t.c_cflag &= ~CSTOPB; }},
      {"flow control", [](termios& t) { t.c_cflag &= ~CRTSCTS; }},
      {"VMIN", [](termios& t) { t.c_cc[VMIN] = 1; }},
  };
  for (const Change& change : changes) {
    termios kept = wanted;
    change.apply(kept);
    const auto problem = line::CheckReadBack(serial, kept);
    ASSERT_TRUE(problem.has_value()) << change.mentions;
    EXPECT_NE(problem->find(change.mentions), std::string::npos) << *problem;
  }
}

}  // namespace
