// centrala-sim as a host meets it: started as a process, reached over loopback TCP or through its
// pseudo-terminal. Every wait is a poll with a generous limit that only a hung simulator reaches.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/temp_dir.h"

// Runs the simulator binary as a child process, checks what it sends and how it exits, and
// compares the lines received with the truth file it writes. A test calls Start, reads the
// announcement from the child's standard output to learn the port or terminal path, talks over
// that channel, then calls Finish for the exit code. Truth files are read only after Finish, when
// the process has ended and its output is complete. Relative file names work on both sides because
// a spawned process inherits the working directory.
extern char** environ;

namespace {

// Limits one wait for data, not a whole read: each chunk that arrives starts the time again.
constexpr int kPatienceMs = 30000;

// Has no destructor, so each started simulator needs one call to Finish, which closes the pipe and
// reaps the process.
struct Started {
  pid_t pid = -1;
  int output = -1;  // the simulator's standard output
};

Started Start(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{CENTRALA_SIM_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers aim into the strings of `all`, so it must not grow or change from here until
  // the spawn.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the child from inheriting the pipe's original descriptors; the copy that
  // dup2 makes on standard output does not carry the flag and survives.
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  Started started;
  EXPECT_EQ(posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the pipe would never report its end and Finish would
  // wait in vain.
  close(pipeFds[1]);
  started.output = pipeFds[0];
  return started;
}

// Whatever fd delivers until it has delivered `until` (when not empty) or ends.
std::string ReadFrom(int fd, const std::string& until = {}) {
  std::string text;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kPatienceMs) != 1) {
      ADD_FAILURE() << "nothing arrived for " << kPatienceMs << " ms after " << text.size() << " bytes";
      return text;
    }
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    // A read error counts as the end too, so callers see only the text gathered so far.
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
    // Matches only at the very end of what has arrived. If a chunk carries bytes beyond `until`,
    // reading goes on until the text ends with it again.
    if (!until.empty() && text.ends_with(until)) return text;
  }
}

// Returns at least `count` lines unless the stream ends first. One chunk may hold several lines,
// so newlines are counted afresh after each read, and surplus lines are kept.
std::string ReadLines(int fd, std::size_t count) {
  std::string text;
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
    const std::string more = ReadFrom(fd, "\r\n");
    if (more.empty()) break;
    text += more;
  }
  return text;
}

// The exit status once the simulator has ended, which closes its standard output.
int Finish(Started& started) {
  ReadFrom(started.output);
  close(started.output);
  int status = 0;
  waitpid(started.pid, &status, 0);
  // Death by signal is folded in as a shell does it: SIGKILL, number 9, gives 137, which cannot
  // pass for a clean 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  return fd;
}

int PortOf(const std::string& announcement) {
  const std::string prefix = "listening tcp:127.0.0.1:";
  EXPECT_TRUE(announcement.starts_with(prefix)) << announcement;
  return std::stoi(announcement.substr(prefix.size()));
}

// The line column of every row of a truth file.
std::vector<std::string> TruthLines(const std::string& csv) {
  std::vector<std::string> lines;
  std::size_t at = csv.find('\n') + 1;  // past the header
  while (at < csv.size()) {
    EXPECT_EQ(csv[at], '"');
    std::string line;
    for (++at; at < csv.size(); ++at) {
      // A doubled quote stands for one quote inside the field, so "a""b" yields a"b; a single one
      // closes the field.
      if (csv[at] == '"' && at + 1 < csv.size() && csv[at + 1] == '"') {
        line.push_back('"');
        ++at;
      } else if (csv[at] == '"') {
        break;
      } else {
        line.push_back(csv[at]);
      }
    }
    lines.push_back(line);
    // Skips the remaining columns. On a last row without a newline, find gives npos, and adding 1
    // wraps to 0, which would restart at the header but for the break below.
    at = csv.find('\n', at) + 1;
    if (at == 0) break;
  }
  return lines;
}

std::string AsSent(const std::vector<std::string>& lines) {
  std::string sent;
  for (const std::string& line : lines) sent += line + "\r\n";
  return sent;
}

const std::string kDialogueSent = "SSSSSSSSSS;\rQWERT;\rQWERT;\rEXCAC:DIR=201,CAT=3;\r";
// Input is echoed with each return followed by a "<" prompt, except that the six characters of
// QWERT; come back as six asterisks. The last command is followed by EXECUTED instead of a prompt.
const std::string kDialogueAnswered = "SSSSSSSSSS;\r<******\r<******\r<EXCAC:DIR=201,CAT=3;\rEXECUTED\r\n";

TEST(SimulatorProcess, SendsOverLoopbackTheLinesItsTruthFileRecords) {
  fakes::TempDir directory;
  Started simulator = Start({"--listen", "tcp:127.0.0.1:0", "--generate", "40", "--seed", "3", "--rate", "0",
                             "--truth", "truth.csv"});
  const int connection = ConnectTo(PortOf(ReadFrom(simulator.output, "\n")));
  const std::string received = ReadLines(connection, 40);
  close(connection);
  ASSERT_EQ(Finish(simulator), 0);

  const std::vector<std::string> truth = TruthLines(fakes::ReadFile("truth.csv"));
  ASSERT_EQ(truth.size(), 40u);
  EXPECT_EQ(received, AsSent(truth));
}

TEST(SimulatorProcess, ContinuesAfterADroppedConnectionWithTheLinesNotYetSent) {
  fakes::TempDir directory;
  Started simulator = Start({"--listen", "tcp:127.0.0.1:0", "--generate", "50", "--rate", "0", "--truth",
                             "truth.csv", "--fault", "drop-connection"});
  const int port = PortOf(ReadFrom(simulator.output, "\n"));
  std::string received;
  int connections = 0;
  while (std::count(received.begin(), received.end(), '\n') < 50 && connections < 10) {
    const int connection = ConnectTo(port);
    ++connections;
    // The first two connections are read until the simulator drops them; the third is read by
    // count, since no drop is expected to end it.
    const std::string part = connections < 3 ? ReadFrom(connection) : ReadLines(connection, 10);
    EXPECT_TRUE(part.ends_with("\r\n")) << "a line cut short by the drop";
    received += part;
    close(connection);
  }
  ASSERT_EQ(Finish(simulator), 0);
  EXPECT_EQ(connections, 3);  // 20, 20 and the last 10
  EXPECT_EQ(received, AsSent(TruthLines(fakes::ReadFile("truth.csv"))));
}

TEST(SimulatorProcess, PrintsOnItsPseudoTerminalAndAnswersTheDialogueThere) {
  fakes::TempDir directory;
  fakes::WriteFile("signon", "QWERT;\n");
  Started simulator =
      Start({"--pty", "--generate", "10", "--rate", "0", "--signon-file", "signon", "--truth", "truth.csv"});
  const std::string announcement = ReadFrom(simulator.output, "\n");
  ASSERT_TRUE(announcement.starts_with("pty /dev/")) << announcement;
  // Strips "pty " in front and the newline behind: "pty /dev/pts/7\n" has 15 characters, so 10 are
  // taken from offset 4.
  const std::string path = announcement.substr(4, announcement.size() - 5);
  const int terminal = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0) << path;
  termios settings{};
  tcgetattr(terminal, &settings);
  // Without raw mode the terminal would echo the simulator's lines back to it, hold input until a
  // newline and turn carriage returns into newlines, so the exact comparisons would fail.
  cfmakeraw(&settings);
  tcsetattr(terminal, TCSANOW, &settings);

  // The generated lines are drained first so that the dialogue's answer can be compared on its
  // own.
  const std::string received = ReadLines(terminal, 10);
  ASSERT_EQ(write(terminal, kDialogueSent.data(), kDialogueSent.size()), static_cast<ssize_t>(kDialogueSent.size()));
  EXPECT_EQ(ReadFrom(terminal, "EXECUTED\r\n"), kDialogueAnswered);
  close(terminal);
  ASSERT_EQ(Finish(simulator), 0);
  EXPECT_EQ(received, AsSent(TruthLines(fakes::ReadFile("truth.csv"))));
}

TEST(SimulatorProcess, AnswersTheDialogueOverLoopbackAndNeverPrintsTheSignOnText) {
  fakes::TempDir directory;
  fakes::WriteFile("signon", "QWERT;");
  Started simulator = Start({"--listen", "tcp:127.0.0.1:0", "--signon-file", "signon"});
  const std::string announcement = ReadFrom(simulator.output, "\n");
  const int connection = ConnectTo(PortOf(announcement));
  ASSERT_EQ(send(connection, kDialogueSent.data(), kDialogueSent.size(), 0),
            static_cast<ssize_t>(kDialogueSent.size()));
  EXPECT_EQ(ReadFrom(connection, "EXECUTED\r\n"), kDialogueAnswered);
  close(connection);
  ASSERT_EQ(Finish(simulator), 0);
  EXPECT_EQ(announcement.find("QWERT"), std::string::npos);
}

TEST(SimulatorProcess, EndsWithZeroOnSigterm) {
  Started simulator = Start({"--listen", "tcp:127.0.0.1:0", "--generate", "100000", "--rate", "5"});
  const int connection = ConnectTo(PortOf(ReadFrom(simulator.output, "\n")));
  // One line received proves that sending is under way before the signal goes out.
  ReadFrom(connection, "\r\n");
  kill(simulator.pid, SIGTERM);
  // An unhandled SIGTERM would give 128 + 15 = 143 here. The connection stays open until
  // afterwards, so a host hanging up cannot be what ends the simulator.
  EXPECT_EQ(Finish(simulator), 0);
  close(connection);
}

struct Failure {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
};

class SimulatorRefuses : public testing::TestWithParam<Failure> {};

TEST_P(SimulatorRefuses, WithItsExitCodeAndNoAnnouncement) {
  fakes::TempDir directory;
  fakes::WriteFile("bad-signon", "qwert;");
  std::vector<std::string> arguments = GetParam().arguments;
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  // Binding with port 0 let the kernel choose, so the port has to be read back before it can
  // replace TAKEN.
  getsockname(taken, reinterpret_cast<sockaddr*>(&where), &length);
  for (std::string& argument : arguments) {
    if (argument == "TAKEN") argument = "tcp:127.0.0.1:" + std::to_string(ntohs(where.sin_port));
  }
  Started simulator = Start(arguments);
  // Reads to the end of standard output, so an empty result means that nothing was announced
  // before the exit.
  EXPECT_EQ(ReadFrom(simulator.output), "");
  EXPECT_EQ(Finish(simulator), GetParam().exitCode);
  // The listener is held until the simulator has ended; released earlier, its port could be bound
  // and the case would no longer fail.
  close(taken);
}

// No case creates a file called "missing". Its absence gives a different code by use: EX_NOINPUT
// for --calls, EX_CONFIG for --signon-file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorRefuses,
    testing::Values(Failure{"AnUnknownFault", {"--listen", "tcp:127.0.0.1:0", "--fault", "slow"}, EX_USAGE},
                    Failure{"AMissingFileOfLines", {"--listen", "tcp:127.0.0.1:0", "--calls", "missing"}, EX_NOINPUT},
                    Failure{"AMalformedSignOnFile", {"--pty", "--signon-file", "bad-signon"}, EX_CONFIG},
                    Failure{"AMissingSignOnFile", {"--pty", "--signon-file", "missing"}, EX_CONFIG},
                    Failure{"APortInUse", {"--listen", "TAKEN"}, EX_UNAVAILABLE},
                    Failure{"ATruthFileThatCannotBeWritten", {"--pty", "--truth", "no/such/dir/truth.csv"}, EX_IOERR}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
