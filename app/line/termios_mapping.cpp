// Serial settings turned into a termios of raw bytes.
#include "line/termios_mapping.h"

#include <array>
#include <utility>

namespace line {
namespace {

constexpr std::array<std::pair<int, speed_t>, 11> kSpeeds = {{
    {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
}};

}  // namespace

speed_t SpeedOf(int baud) {
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return B0;
}

settings::Problem ToTermios(const settings::SerialSettings& serial, termios& tio) {
  if (settings::Problem p = settings::CheckSerial(serial)) return p;
  const speed_t speed = SpeedOf(serial.baud);
  if (speed == B0) return "baud rate " + std::to_string(serial.baud) + " has no termios speed";

  termios t = tio;
  ::cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= serial.dataBits == 7 ? CS7 : CS8;
  if (serial.parity != settings::Parity::kNone) t.c_cflag |= PARENB;
  if (serial.parity == settings::Parity::kOdd) t.c_cflag |= PARODD;
  if (serial.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (serial.flow == settings::Flow::kRtsCts) {
    t.c_cflag |= CRTSCTS;
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);  // CTS is a modem line: honour it
  }
  if (serial.flow == settings::Flow::kXonXoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
    return "baud rate " + std::to_string(serial.baud) + " was refused by termios";
  }
  tio = t;
  return std::nullopt;
}

settings::Problem CheckReadBack(const settings::SerialSettings& serial, const termios& kept) {
  termios wanted = kept;
  if (settings::Problem p = ToTermios(serial, wanted)) return p;
  if (::cfgetispeed(&kept) != ::cfgetispeed(&wanted) || ::cfgetospeed(&kept) != ::cfgetospeed(&wanted)) {
    return "the port did not take the baud rate " + std::to_string(serial.baud);
  }
  if ((kept.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE)) {
    return "the port did not take " + std::to_string(serial.dataBits) + " data bits";
  }
  if ((kept.c_cflag & (PARENB | PARODD)) != (wanted.c_cflag & (PARENB | PARODD))) {
    return "the port did not take the parity";
  }
  if ((kept.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB)) {
    return "the port did not take " + std::to_string(serial.stopBits) + " stop bits";
  }
  if ((kept.c_cflag & CRTSCTS) != (wanted.c_cflag & CRTSCTS) ||
      (kept.c_iflag & (IXON | IXOFF)) != (wanted.c_iflag & (IXON | IXOFF))) {
    return std::string("the port did not take the flow control ") + settings::FlowName(serial.flow);
  }
  if (kept.c_cc[VMIN] != 0 || kept.c_cc[VTIME] != 0) return "the port did not take VMIN 0 and VTIME 0";
  return std::nullopt;
}

}  // namespace line
