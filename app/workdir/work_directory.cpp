// Entering the work directory and looking at its files before any is opened.
#include "workdir/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/workdir_files.h"
#include "callrecords/record_files.h"
#include "ingest/journal.h"

namespace workdir {
namespace {

// The names the host and the module keep in a work directory.
constexpr const char* kFiles[] = {"centrala.lock",       "centrala.counts",     "centrala.counts.tmp",
                                  "centrala.counts.bad", "centrala.requeue",    "centrala.requeue.tmp",
                                  "centrala.live",       "centrala.live.tmp",
                                  callrecords::kRetryList, callrecords::kTemporaryList,
                                  callrecords::kErrorFile, callrecords::kBadDateFile};

}  // namespace

app::Outcome Enter(const std::string& directory, bool create) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (create && !fs::exists(directory, error)) {
    const mode_t before = ::umask(027);
    fs::create_directories(directory, error);
    ::umask(before);
    if (error) return app::Failure::Io("work directory " + directory + ": " + error.message());
  }
  // The operator's path may end in a link; what it names is checked and entered as one directory.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    if (why == ENOENT) return app::Failure::NoInput("work directory " + directory + ": " + std::strerror(why));
    return app::Failure::Io("work directory " + directory + ": " + std::strerror(why));
  }
  std::string problem = workdirfiles::Ownership(fd, "work directory " + directory);
  const bool entered = problem.empty() && ::fchdir(fd) == 0;
  const int why = errno;
  ::close(fd);
  if (!problem.empty()) return app::Failure::Config(std::move(problem));
  if (!entered) return app::Failure::Io("work directory " + directory + ": " + std::strerror(why));
  return CheckFiles();
}

app::Outcome CheckFiles() {
  struct stat info {};
  if (::lstat(journal::kDirectory, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return app::Failure::Config(std::string(journal::kDirectory) + " in the work directory is " +
                                  workdirfiles::KindOf(info.st_mode) +
                                  ", not a directory: move it aside and start again");
    }
    const int fd = ::open(journal::kDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::string problem = workdirfiles::Ownership(fd, std::string("the journal's directory ") + journal::kDirectory);
      ::close(fd);
      if (!problem.empty()) return app::Failure::Config(std::move(problem));
    }
  }
  for (const char* name : kFiles) {
    if (::lstat(name, &info) != 0 || S_ISREG(info.st_mode)) continue;
    return app::Failure::Config(std::string(name) + " in the work directory is " + workdirfiles::KindOf(info.st_mode) +
                                ", not a regular file: nothing there may be followed or waited on; remove it or move "
                                "it aside and start again");
  }
  if (DIR* dir = ::opendir(journal::kDirectory)) {
    std::string stranger;
    mode_t kind = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = std::string(journal::kDirectory) + "/" + name;
      if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        stranger = path;
        kind = info.st_mode;
        break;
      }
    }
    ::closedir(dir);
    if (!stranger.empty()) {
      return app::Failure::Config(stranger + " is " + workdirfiles::KindOf(kind) +
                                  ", not a regular file: remove it or move it aside and start again");
    }
  }
  return std::nullopt;
}

}  // namespace workdir
