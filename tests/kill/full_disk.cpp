#include "full_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace killtest {
namespace {

using std::chrono::milliseconds;

// How often the database is looked for before the host has made it.
constexpr milliseconds kLookAgain{50};

}  // namespace

FullDisk::FullDisk(std::string dbPath, std::string controlPath, std::uint64_t seed, FullPattern pattern)
    : dbPath_(std::move(dbPath)), controlPath_(std::move(controlPath)), pattern_(pattern), thread_(seed) {
  std::filesystem::remove(controlPath_);
  thread_.Start([this] { Loop(); });
}

FullDisk::~FullDisk() { Stop(); }

void FullDisk::Stop() { thread_.Stop(); }

void FullDisk::Loop() {
  if (!WaitForStore()) return;
  while (thread_.Pause(thread_.Between(pattern_.shortestGap, pattern_.longestGap)) && FillOnce()) {
  }
}

// A disk full while the host makes its database would keep it from starting at all, which is not
// the failure this is about.
bool FullDisk::WaitForStore() {
  while (!StoreMade(dbPath_)) {
    if (!thread_.Pause(kLookAgain)) return false;
  }
  return true;
}

bool FullDisk::FillOnce() {
  const int fd = ::open(controlPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    broken_ = true;
    return false;
  }
  ::close(fd);
  ++spells_;
  thread_.Pause(thread_.Between(pattern_.shortestFull, pattern_.longestFull));
  // A control file left behind would keep the disk full for the drain.
  std::error_code error;
  std::filesystem::remove(controlPath_, error);
  if (error) broken_ = true;
  return !error;
}

}  // namespace killtest
