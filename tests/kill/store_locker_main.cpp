// centrala-store-locker: the store locker (store_locker.h) as a process of its own, for a driver
// that needs its writes and syncs of the database's files made by another program than itself:
// the power-cut test runs it under the same preload library as the host, so that what the
// locker's connection writes and syncs is recorded as the host's is. It runs until it is killed
// (the driver sends SIGKILL, so that its connection never closes and checkpoints) and writes one
// line to standard output, the count so far, each time another span of holding the lock begins.
//
//   centrala-store-locker DB SEED
//
// Exit 2 on bad arguments.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "store_locker.h"

namespace {

// How often the count of spans is looked at.
constexpr std::chrono::milliseconds kLookAgain{10};

void Say(int count) {
  const std::string line = std::to_string(count) + "\n";
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, line.data() + at, line.size() - at);
    if (written <= 0) return;
    at += static_cast<std::size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 0;
  try {
    if (argc != 3) throw std::exception();
    seed = std::stoull(argv[2]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "usage: centrala-store-locker DB SEED\n");
    return 2;
  }
  killtest::StoreLocker locker(argv[1], seed);
  for (int said = 0;;) {
    std::this_thread::sleep_for(kLookAgain);
    if (const int locks = locker.Locks(); locks > said) Say(said = locks);
  }
}
