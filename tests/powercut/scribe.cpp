// centrala-powercut-scribe: does the file operations its arguments name, in order, so that the
// model's test can run them under the preload library. Paths are relative to DIR.
//
//   centrala-powercut-scribe DIR OPERATION...
//     write PATH TEXT     make or cut PATH and write TEXT
//     append PATH TEXT    append TEXT to PATH
//     pwrite PATH AT TEXT write TEXT at byte AT of PATH (pwrite)
//     pwritev PATH AT TEXT the same with pwritev, in two parts
//     truncate PATH SIZE  cut or grow PATH to SIZE (ftruncate)
//     map PATH AT TEXT    write TEXT at byte AT through a shared mapping of PATH, which must hold it
//     stdio PATH TEXT     make or cut PATH and write TEXT through fopen and fputs
//     unseen PATH AT TEXT write TEXT at byte AT with the bare system call, past any library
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
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Operation {
  const char* name;
  int arguments;
};

constexpr Operation kOperations[] = {
    {"write", 2}, {"append", 2}, {"pwrite", 3}, {"pwritev", 3},   {"truncate", 2}, {"map", 3},
    {"stdio", 2}, {"unseen", 3}, {"fsync", 1},  {"fdatasync", 1}, {"rename", 2},   {"link", 2},
    {"unlink", 1}, {"mkdir", 1}, {"syncfs", 1}, {"sync", 0},
};

bool WriteText(const char* path, const char* text, int flags) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0640);
  if (fd < 0) return false;
  const std::size_t length = std::strlen(text);
  const bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
  return ::close(fd) == 0 && ok;
}

enum class At { kPwrite, kPwritev, kMapping, kSystemCall };

bool WriteAt(const char* path, const char* offsetText, const char* text, At how) {
  const off_t offset = std::strtoll(offsetText, nullptr, 10);
  const std::size_t length = std::strlen(text);
  const int fd = ::open(path, (how == At::kMapping ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  bool ok = false;
  if (how == At::kPwrite) {
    ok = ::pwrite(fd, text, length, offset) == static_cast<ssize_t>(length);
  } else if (how == At::kPwritev) {
    char* bytes = const_cast<char*>(text);
    const iovec parts[2] = {{bytes, length / 2}, {bytes + length / 2, length - length / 2}};
    ok = ::pwritev(fd, parts, 2, offset) == static_cast<ssize_t>(length);
  } else if (how == At::kSystemCall) {
    ok = ::syscall(SYS_pwrite64, fd, text, length, offset) == static_cast<long>(length);
  } else {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(offset) + length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) {
      std::memcpy(static_cast<char*>(mapped) + offset, text, length);
      ok = ::munmap(mapped, static_cast<std::size_t>(offset) + length) == 0;
    }
  }
  return ::close(fd) == 0 && ok;
}

bool Truncate(const char* path, const char* sizeText) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, std::strtoll(sizeText, nullptr, 10)) == 0;
  return ::close(fd) == 0 && ok;
}

bool WriteStdio(const char* path, const char* text) {
  std::FILE* file = std::fopen(path, "we");
  if (file == nullptr) return false;
  const bool ok = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && ok;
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
  if (op == "pwrite") return WriteAt(a[0], a[1], a[2], At::kPwrite);
  if (op == "pwritev") return WriteAt(a[0], a[1], a[2], At::kPwritev);
  if (op == "truncate") return Truncate(a[0], a[1]);
  if (op == "map") return WriteAt(a[0], a[1], a[2], At::kMapping);
  if (op == "stdio") return WriteStdio(a[0], a[1]);
  if (op == "unseen") return WriteAt(a[0], a[1], a[2], At::kSystemCall);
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
