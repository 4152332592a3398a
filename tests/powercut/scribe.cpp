// centrala-powercut-scribe: does the file operations its arguments name, in order, so that the
// model's test can run them under the preload library. Paths are relative to DIR.
//
//   centrala-powercut-scribe DIR OPERATION...
//     write PATH TEXT     make or cut PATH and write TEXT
//     append PATH TEXT    append TEXT to PATH
//     fsync PATH          fsync a descriptor of PATH (write-only for a file)
//     fdatasync PATH      the same with fdatasync
//     rename FROM TO      rename(2)
//     link FROM TO        link(2)
//     unlink PATH         unlink(2)
//     mkdir PATH          mkdir(2)
//     syncfs PATH         syncfs on a descriptor of PATH
//     sync                sync(2)
//
// Exit 0 when every operation worked; 1 naming the one that failed; 2 on bad arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Operation {
  const char* name;
  int arguments;
};

constexpr Operation kOperations[] = {
    {"write", 2}, {"append", 2}, {"fsync", 1},  {"fdatasync", 1}, {"rename", 2},
    {"link", 2},  {"unlink", 1}, {"mkdir", 1},  {"syncfs", 1},    {"sync", 0},
};

bool WriteText(const char* path, const char* text, int flags) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0640);
  if (fd < 0) return false;
  const std::size_t length = std::strlen(text);
  const bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
  return ::close(fd) == 0 && ok;
}

// A directory can only be opened for reading; a file is opened write-only, as a writer would.
int OpenToSync(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  return ::open(path, (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
}

bool SyncWith(const char* path, int (*call)(int)) {
  const int fd = OpenToSync(path);
  if (fd < 0) return false;
  const bool ok = call(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool Do(const std::string& op, const std::vector<const char*>& a) {
  if (op == "write") return WriteText(a[0], a[1], O_TRUNC);
  if (op == "append") return WriteText(a[0], a[1], O_APPEND);
  if (op == "fsync") return SyncWith(a[0], ::fsync);
  if (op == "fdatasync") return SyncWith(a[0], ::fdatasync);
  if (op == "rename") return ::rename(a[0], a[1]) == 0;
  if (op == "link") return ::link(a[0], a[1]) == 0;
  if (op == "unlink") return ::unlink(a[0]) == 0;
  if (op == "mkdir") return ::mkdir(a[0], 0750) == 0;
  if (op == "syncfs") return SyncWith(a[0], ::syncfs);
  ::sync();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: centrala-powercut-scribe DIR OPERATION...\n");
    return 2;
  }
  for (int i = 2; i < argc;) {
    const Operation* found = nullptr;
    for (const Operation& o : kOperations) {
      if (std::strcmp(o.name, argv[i]) == 0) found = &o;
    }
    if (found == nullptr || i + found->arguments >= argc) {
      std::fprintf(stderr, "centrala-powercut-scribe: bad operation at %s\n", argv[i]);
      return 2;
    }
    const std::vector<const char*> arguments(argv + i + 1, argv + i + 1 + found->arguments);
    if (!Do(argv[i], arguments)) {
      std::fprintf(stderr, "centrala-powercut-scribe: %s %s: %s\n", argv[i], arguments.empty() ? "" : arguments[0],
                   std::strerror(errno));
      return 1;
    }
    i += 1 + found->arguments;
  }
  return 0;
}
