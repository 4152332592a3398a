// What the end-to-end tests play against when they need no simulator: call lines made to order,
// a loopback listener the host connects to, and reading back what the host stored.
#ifndef CENTRALA_TESTS_E2E_EXCHANGE_FAKES_H
#define CENTRALA_TESTS_E2E_EXCHANGE_FAKES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.h"

namespace e2e {

// Call line number i: 60 columns and CR LF, a charged call with its own number, extension and start.
std::string CallLine(int i);
// What the calls table holds for CallLine(i), the start without its inferred year.
store::CallRow ExpectedRow(int i);

// A listener on 127.0.0.1 with a port of the kernel's choosing.
class Listener {
 public:
  Listener();
  ~Listener();
  int port() const { return port_; }
  // The next connection, or -1 after the timeout.
  int Accept(int timeoutMs = 20000);

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool WriteAll(int fd, const std::string& bytes);

// The calls table; empty while the database does not exist yet.
std::vector<store::CallRow> StoredCalls(const std::filesystem::path& db);
std::uint64_t FileSize(const std::filesystem::path& file);
// The rows of setaside_calls, in the order seen; none when there is no database.
std::vector<store::SetAsideCall> SetAsideCalls(const std::filesystem::path& db);

}  // namespace e2e

#endif
