// centrala run through a real serial-to-Ethernet converter: ser2net, as an unprivileged process on
// loopback with a configuration of the test's own, serves the simulator's pseudo-terminal as its
// serial port, in raw TCP mode (--line tcp:) and in telnet mode with RFC 2217 (--line rfc2217:).
// Every call the simulator sent is stored once, across a restart of the converter in the middle of
// the run; in telnet mode the far port takes --serial, also again after the restart.
//
// The restart happens while the exchange is held between two lines (SIGSTOP), since a converter
// that goes away loses whatever it has read from the port and not yet sent, which no host can get
// back; held, every line sent before is through the converter before it stops.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "exchange_fakes.h"
#include "fakes/temp_dir.h"
#include "process.h"
#include "truth.h"

namespace {

using namespace e2e;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kSim = CENTRALA_SIM_BINARY;

std::string Ser2netProgram() {
  std::string found = FindOnPath("ser2net");
  if (found.empty() && ::access("/usr/sbin/ser2net", X_OK) == 0) found = "/usr/sbin/ser2net";
  return found;
}

// A loopback port free now: the kernel's choice, released for ser2net to take.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, read from /proc/net/tcp: a connection to find out
// would make ser2net open the port, and the exchange start sending to no one.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (std::string row; std::getline(table, row);) {
    std::istringstream fields(row);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

// One ser2net with one connection from 127.0.0.1:port to the device, in the given accepter's mode.
class Ser2net {
 public:
  Ser2net(const std::string& accepter, const std::string& device) : port_(FreePort()) {
    std::ofstream config("ser2net.yaml");
    config << "%YAML 1.1\n---\n"
           << "connection: &exchange\n"
           << "    accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
           << "    connector: serialdev," << device << ",9600n81,local\n";
  }
  // Starts it and returns once it listens.
  bool Start() {
    process_.reset();
    process_ = std::make_unique<Process>(Ser2netProgram(), std::vector<std::string>{"-n", "-u", "-c", "ser2net.yaml"},
                                         "ser2net.log." + std::to_string(starts_++));
    return WaitFor([&] { return Listening(port_); }, 10s);
  }
  // SIGTERM, and the wait for it to end; the port is closed with every connection on it.
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    EXPECT_TRUE(process_->Wait(10s).has_value()) << "ser2net did not end on SIGTERM";
    process_.reset();
  }
  int port() const { return port_; }

 private:
  int port_;
  int starts_ = 0;
  std::unique_ptr<Process> process_;  // its destructor kills and reaps one still running
};

// The simulator's one line on standard output, "pty /dev/pts/N": the device.
std::string PtyOf(Process& sim) {
  const auto ready = sim.ReadLine();
  if (!ready || ready->rfind("pty ", 0) != 0) {
    ADD_FAILURE() << "the simulator did not start: " << ready.value_or("(nothing)") << "\n" << fakes::ReadFile("sim.log");
    return {};
  }
  return ready->substr(4);
}

// The far port's speed and stop bits as the pseudo-terminal keeps them (it always keeps 8 data bits
// and no parity, whatever it is told, so those two cannot be seen here).
struct PortSettings {
  speed_t speed = B0;
  bool twoStopBits = false;
};
PortSettings SettingsOf(const std::string& device) {
  PortSettings settings;
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
    settings.speed = ::cfgetospeed(&tio);
    settings.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
  }
  if (fd >= 0) ::close(fd);
  return settings;
}

struct Mode {
  const char* name;
  const char* accepter;    // ser2net's
  const char* scheme;      // centrala's --line
  bool setsThePort;        // --serial 19200,8N2 goes to the far port
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class ThroughSer2net : public testing::TestWithParam<Mode> {};

TEST_P(ThroughSer2net, EveryCallIsStoredOnceAcrossARestartOfTheConverter) {
  const Mode mode = GetParam();
  ASSERT_FALSE(Ser2netProgram().empty()) << "ser2net is not installed: run scripts/setup.sh";
  fakes::TempDir dir;
  Process sim(kSim, {"--pty", "--generate", "160", "--seed", "5", "--rate", "40", "--truth", "truth.csv"}, "sim.log");
  const std::string device = PtyOf(sim);
  ASSERT_FALSE(device.empty());
  Ser2net converter(mode.accepter, device);
  ASSERT_NE(converter.port(), 0);
  ASSERT_TRUE(converter.Start()) << fakes::ReadFile("ser2net.log.0");

  std::vector<std::string> args = {"run", "--line", std::string(mode.scheme) + ":127.0.0.1:" + std::to_string(converter.port()),
                                   "--wait-ms", "100", "--stop-after-idle", "3"};
  if (mode.setsThePort) args.insert(args.end(), {"--serial", "19200,8N2"});
  Process host(kHost, args, "host.log");

  const auto storedAtLeast = [](std::size_t n) { return [n] { return StoredCalls("centrala.db").size() >= n; }; };
  ASSERT_TRUE(WaitFor(storedAtLeast(20), 30s)) << fakes::ReadFile("host.log");
  if (mode.setsThePort) {
    const PortSettings set = SettingsOf(device);
    EXPECT_EQ(set.speed, static_cast<speed_t>(B19200));
    EXPECT_TRUE(set.twoStopBits);
  }

  sim.Signal(SIGSTOP);
  std::this_thread::sleep_for(300ms);  // what was sent passes the converter
  const std::size_t before = StoredCalls("centrala.db").size();
  converter.Stop();
  ASSERT_TRUE(converter.Start()) << fakes::ReadFile("ser2net.log.1");
  sim.Signal(SIGCONT);
  ASSERT_TRUE(WaitFor(storedAtLeast(before + 20), 30s)) << fakes::ReadFile("host.log");
  if (mode.setsThePort) {
    // The restarted converter opened the port with its own 9600n81: the host set it again.
    const PortSettings set = SettingsOf(device);
    EXPECT_EQ(set.speed, static_cast<speed_t>(B19200)) << "the settings are sent again on a new connection";
    EXPECT_TRUE(set.twoStopBits);
  }

  ASSERT_EQ(host.Wait(120s), 0) << fakes::ReadFile("host.log");
  EXPECT_EQ(sim.Wait(30s), 0) << "the simulator ends when the converter closes its port\n" << fakes::ReadFile("sim.log");
  converter.Stop();
  const Truth truth = ReadTruth("truth.csv");
  EXPECT_GT(truth.stored.size(), 50u);
  ExpectTheTruth(StoredCalls("centrala.db"), truth);
  EXPECT_EQ(FileSize("PACKET.BAD"), static_cast<std::uint64_t>(truth.badDate) * 66);
  EXPECT_EQ(FileSize("PACKET.LST"), 0u);
  const std::string log = fakes::ReadFile("host.log");
  EXPECT_NE(log.find("connected again"), std::string::npos) << log;
  if (mode.setsThePort) {
    EXPECT_NE(log.find("(19200,8N2,none)"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("did not take"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, ThroughSer2net,
                         testing::Values(Mode{"RawTcp", "tcp", "tcp", false},
                                         Mode{"TelnetRfc2217", "telnet(rfc2217),tcp", "rfc2217", true}),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
