#include "platform/sign_on_setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Overwrites a secret so that no copy of it outlives its use; volatile keeps the stores.
void Wipe(unsigned char* bytes, std::size_t count) {
  volatile unsigned char* p = bytes;
  for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

bool IsSignOnText(const unsigned char* bytes) {
  for (std::size_t i = 0; i + 1 < kSignOnTextLength; ++i) {
    if (bytes[i] < 'A' || bytes[i] > 'Z') return false;
  }
  return bytes[kSignOnTextLength - 1] == ';';
}

bool IsLineEnd(const unsigned char* bytes, std::size_t count) {
  return count == 0 || (count == 1 && bytes[0] == '\n') || (count == 2 && bytes[0] == '\r' && bytes[1] == '\n');
}

// Reads at most count bytes, the whole file when it is smaller. -1 on a read error.
long ReadUpTo(int fd, unsigned char* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, bytes + got, count - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// Why a file with this status cannot hold the setting; kRead when it can. Notes what it saw.
SignOnSetting Unfit(const struct stat& status, SignOnFileFacts& facts) {
  facts.mode = static_cast<unsigned>(status.st_mode & 07777);
  facts.directory = S_ISDIR(status.st_mode);
  if (facts.directory) return SignOnSetting::kUnreadable;
  if (!S_ISREG(status.st_mode)) return SignOnSetting::kNotRegularFile;
  if ((status.st_mode & (S_IROTH | S_IWOTH)) != 0) return SignOnSetting::kOpenToOthers;
  return SignOnSetting::kRead;
}

bool HoldsNothing(const unsigned char* bytes, std::size_t count) {
  return IsLineEnd(bytes, count) || (count == 1 && bytes[0] == '\r');
}

// The reader; a failed call leaves its errno in facts.
SignOnSetting Judge(const char* path, SignOnText& text, SignOnFileFacts& facts) {
  // O_NONBLOCK keeps even the open from waiting on a FIFO's writer, should the name have been
  // swapped for one after the first look.
  struct stat status {};
  if (::stat(path, &status) != 0) {
    facts.osError = errno;
    return SignOnSetting::kUnreadable;
  }
  if (const SignOnSetting unfit = Unfit(status, facts); unfit != SignOnSetting::kRead) return unfit;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    facts.osError = errno;
    return SignOnSetting::kUnreadable;
  }
  if (::fstat(fd, &status) != 0) {
    facts.osError = errno;
    ::close(fd);
    return SignOnSetting::kUnreadable;
  }
  if (const SignOnSetting unfit = Unfit(status, facts); unfit != SignOnSetting::kRead) {
    ::close(fd);
    return unfit;
  }
  // Room for the text, a CR LF, and one byte more to tell a longer file.
  unsigned char content[kSignOnTextLength + 3];
  const long got = ReadUpTo(fd, content, sizeof content);
  if (got < 0) facts.osError = errno;
  ::close(fd);

  SignOnSetting setting = SignOnSetting::kMalformed;
  if (got < 0) {
    setting = SignOnSetting::kUnreadable;
  } else if (static_cast<std::size_t>(got) >= kSignOnTextLength && IsSignOnText(content) &&
             IsLineEnd(content + kSignOnTextLength, static_cast<std::size_t>(got) - kSignOnTextLength)) {
    for (std::size_t i = 0; i < kSignOnTextLength; ++i) text.bytes[i] = content[i];
    setting = SignOnSetting::kRead;
  } else {
    facts.holdsNothing = HoldsNothing(content, static_cast<std::size_t>(got));
  }
  Wipe(content, sizeof content);
  return setting;
}

}  // namespace

SignOnText::~SignOnText() { Wipe(bytes, sizeof bytes); }

SignOnSetting ReadSignOnSetting(const char* path, SignOnText& text, SignOnFileFacts* facts) {
  SignOnFileFacts found;
  const SignOnSetting setting = Judge(path, text, found);
  if (facts != nullptr) *facts = found;
  return setting;
}

}  // namespace platform
