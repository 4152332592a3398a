#include "commands/sign_on.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "commands/escaped_text.h"
#include "commands/line_primitives.h"
#include "commands/messages.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "platform/cstring.h"

namespace commands {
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

// The file's permission bits, for the message that refuses them.
unsigned PermissionBits(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0U;
}

// Why a file with this status cannot hold the setting; kRead when it can.
SignOnSetting Unfit(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return SignOnSetting::kUnreadable;
  if (!S_ISREG(status.st_mode)) return SignOnSetting::kNotRegularFile;
  if ((status.st_mode & (S_IROTH | S_IWOTH)) != 0) return SignOnSetting::kOpenToOthers;
  return SignOnSetting::kRead;
}

host::Result LoadSignOnText(const HostContext& context, SignOnText& text) {
  const std::string path = SignOnFilePath();
  const SignOnSetting setting = ReadSignOnSetting(path.c_str(), text);
  if (setting == SignOnSetting::kRead) return host::Result::kDone;
  const std::string shown = EscapedText(path);
  CString message;
  switch (setting) {
    case SignOnSetting::kNotRegularFile:
      message.Format(messages::kSignOnNotRegularFile, shown.c_str());
      break;
    case SignOnSetting::kOpenToOthers:
      message.Format(messages::kSignOnOpenToOthers, shown.c_str(), PermissionBits(path.c_str()));
      break;
    case SignOnSetting::kMalformed:
      message.Format(messages::kSignOnMalformed, shown.c_str());
      break;
    case SignOnSetting::kRead:
    case SignOnSetting::kUnreadable:
      message.Format(messages::kSignOnUnreadable, shown.c_str());
      break;
  }
  host::LogMessage(context, COleDateTime::GetCurrentTime(), message);
  return host::Result::kNotDone;
}

host::Result SendLineEnd(const HostContext& context) { return SendEchoed(context, &kLineEnd, 1); }

void WriteSignOnText(const HostContext& context, const SignOnText& text) {
  host::WriteBytes(context, text.bytes, static_cast<std::int32_t>(kSignOnTextLength));
}

}  // namespace

SignOnText::~SignOnText() { Wipe(bytes, sizeof bytes); }

std::string SignOnFilePath() {
  const char* path = std::getenv(kSignOnFileVariable);
  return (path != nullptr && path[0] != '\0') ? path : kDefaultSignOnFile;
}

SignOnSetting ReadSignOnSetting(const char* path, SignOnText& text) {
  // Looked at before it is opened, so that a FIFO or a device is never opened at all; and again
  // through the open file, in case the name was swapped in between. O_NONBLOCK keeps even that
  // open from waiting on a FIFO's writer.
  struct stat status {};
  if (::stat(path, &status) != 0) return SignOnSetting::kUnreadable;
  if (const SignOnSetting unfit = Unfit(status); unfit != SignOnSetting::kRead) return unfit;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SignOnSetting::kUnreadable;
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return SignOnSetting::kUnreadable;
  }
  if (const SignOnSetting unfit = Unfit(status); unfit != SignOnSetting::kRead) {
    ::close(fd);
    return unfit;
  }
  // Room for the text, a CR LF, and one byte more to tell a longer file.
  unsigned char content[kSignOnTextLength + 3];
  const long got = ReadUpTo(fd, content, sizeof content);
  ::close(fd);

  SignOnSetting setting = SignOnSetting::kMalformed;
  if (got < 0) {
    setting = SignOnSetting::kUnreadable;
  } else if (static_cast<std::size_t>(got) >= kSignOnTextLength && IsSignOnText(content) &&
             IsLineEnd(content + kSignOnTextLength, static_cast<std::size_t>(got) - kSignOnTextLength)) {
    for (std::size_t i = 0; i < kSignOnTextLength; ++i) text.bytes[i] = content[i];
    setting = SignOnSetting::kRead;
  }
  Wipe(content, sizeof content);
  return setting;
}

host::Result SignOn(const HostContext& context) {
  SignOnText text;
  if (const host::Result r = LoadSignOnText(context, text); r != host::Result::kDone) return r;

  if (const host::Result r = ProbeLine(context); r != host::Result::kDone) return r;
  if (const host::Result r = SendEchoed(context, &kAttention, 1); r != host::Result::kDone) return r;
  if (const host::Result r = SendLineEnd(context); r != host::Result::kDone) return r;
  if (const host::Result r = AwaitPrompt(context); r != host::Result::kDone) return r;
  for (int line = 0; line < 2; ++line) {
    WriteSignOnText(context, text);
    if (const host::Result r = SendLineEnd(context); r != host::Result::kDone) return r;
    if (const host::Result r = AwaitPrompt(context); r != host::Result::kDone) return r;
  }
  return host::Result::kDone;
}

}  // namespace commands
