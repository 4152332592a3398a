// The work directory's lock: one holder at a time, and a refusal that says who holds it and which
// exit code that is. flock belongs to the open file, so a second lock in this process is refused
// as another process's would be.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "workdir/workdir_lock.h"

namespace {

// Someone else's flock on the lock file, held while the object lives.
struct ForeignLock {
  int fd;
  explicit ForeignLock(const std::string& content) {
    fakes::WriteFile(workdir::kLockFile, content);
    fd = ::open(workdir::kLockFile, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~ForeignLock() { ::close(fd); }
};

struct Case {
  const char* name;
  std::function<std::shared_ptr<void>()> before;  // what holds the directory meanwhile
  std::optional<int> exitCode;                     // none: the lock is taken
  std::string message;                             // the whole refusal
};

TEST(WorkdirLock, IsTakenOnceAndRefusedWithItsHolder) {
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"a free directory", [] { return nullptr; }, std::nullopt, ""},
      {"a lock file an earlier run left", [] {
         fakes::WriteFile(workdir::kLockFile, "1\n");
         return nullptr;
       }, std::nullopt, ""},
      {"held by another lock of ours", [] {
         auto held = std::make_shared<workdir::WorkdirLock>();
         EXPECT_FALSE(held->Take("/srv/pbx"));
         return held;
       }, 75, "work directory /srv/pbx is in use by another centrala (PID " + pid + "); one host per work directory"},
      {"held by a process that wrote no PID", [] { return std::make_shared<ForeignLock>(""); }, 75,
       "work directory /srv/pbx is in use by another centrala; one host per work directory"},
      {"held, the PID padded", [] { return std::make_shared<ForeignLock>("4711 \n"); }, 75,
       "work directory /srv/pbx is in use by another centrala (PID 4711); one host per work directory"},
      {"a directory where the lock file goes", [] {
         EXPECT_EQ(::mkdir(workdir::kLockFile, 0750), 0);
         return nullptr;
       }, 74, "/srv/pbx/centrala.lock: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    const std::shared_ptr<void> holder = c.before();
    workdir::WorkdirLock lock;
    const app::Outcome refused = lock.Take("/srv/pbx");
    if (!c.exitCode) {
      EXPECT_FALSE(refused) << refused->message;
      EXPECT_EQ(fakes::ReadFile(workdir::kLockFile), pid + "\n") << "the holder's PID, for a refusal";
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exitCode, *c.exitCode);
    EXPECT_EQ(refused->message, c.message);
  }
}

TEST(WorkdirLock, IsFreeAgainOnceItsHolderIsGone) {
  fakes::TempDir dir;
  auto first = std::make_unique<workdir::WorkdirLock>();
  ASSERT_FALSE(first->Take("."));
  workdir::WorkdirLock second;
  ASSERT_TRUE(second.Take("."));
  first.reset();
  EXPECT_FALSE(second.Take("."));
}

}  // namespace
