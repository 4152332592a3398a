// Child processes for the end-to-end tests: centrala and the simulator, started with posix_spawn,
// their standard output readable line by line, their standard error kept in a file, and every wait
// bounded so that a test that goes wrong fails instead of hanging.
#ifndef CENTRALA_TESTS_E2E_PROCESS_H
#define CENTRALA_TESTS_E2E_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

class Process {
 public:
  // Starts program with args; stderr goes to stderrPath.
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& stderrPath);
  ~Process();  // a child still running is killed and reaped: a failed test leaves nothing behind
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output, or nothing at its end or after the timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 20s);
  // Everything standard output still gives until it closes.
  std::string ReadAll(std::chrono::milliseconds timeout = 60s);
  // The exit status (WEXITSTATUS), -signal when killed by one, nothing after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 60s);
  void Signal(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

// Runs to the end and returns {exit status, stdout}.
struct Finished {
  int status;
  std::string out;
};
Finished RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& stderrPath,
                  std::chrono::milliseconds timeout = 60s);

// The program called name in a directory of PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

// Polls the condition until it holds or the timeout passes; true when it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s);

}  // namespace e2e

#endif
