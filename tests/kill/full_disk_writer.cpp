// centrala-full-disk-writer: opens each file named (made when missing) and makes on it every call
// that centrala-full-disk-preload fails, printing "FILE CALL RESULT" per call, RESULT "ok" or the
// errno's name. The preload library's test runs it under the library.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// -1 and errno, as most of the calls answer.
int Errno(long long rc) { return rc < 0 ? errno : 0; }

std::string Name(int error) {
  if (error == 0) return "ok";
  if (error == ENOSPC) return "ENOSPC";
  return std::strerror(error);
}

}  // namespace

int main(int argc, char** argv) {
  char byte = 'x';
  iovec part{&byte, 1};
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::printf("%s open %s\n", argv[i], Name(errno).c_str());
      continue;
    }
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"write", [&] { return Errno(::write(fd, &byte, 1)); }},
        {"pwrite", [&] { return Errno(::pwrite(fd, &byte, 1, 0)); }},
        {"pwrite64", [&] { return Errno(::pwrite64(fd, &byte, 1, 0)); }},
        {"writev", [&] { return Errno(::writev(fd, &part, 1)); }},
        {"pwritev", [&] { return Errno(::pwritev(fd, &part, 1, 0)); }},
        {"pwritev2", [&] { return Errno(::pwritev2(fd, &part, 1, 0, 0)); }},
        {"ftruncate", [&] { return Errno(::ftruncate(fd, 4096)); }},
        {"ftruncate64", [&] { return Errno(::ftruncate64(fd, 4096)); }},
        {"fallocate", [&] { return Errno(::fallocate(fd, 0, 0, 4096)); }},
        {"posix_fallocate", [&] { return ::posix_fallocate(fd, 0, 4096); }},
        {"fsync", [&] { return Errno(::fsync(fd)); }},
        {"fdatasync", [&] { return Errno(::fdatasync(fd)); }},
    };
    for (const auto& [name, call] : calls) std::printf("%s %s %s\n", argv[i], name, Name(call()).c_str());
    ::close(fd);
  }
  return 0;
}
