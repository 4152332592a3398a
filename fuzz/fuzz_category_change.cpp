// Arbitrary texts into the category change, against a small exchange of its own that echoes, gives
// its prompt and confirms. The first byte picks the exchange's misbehaviour; the rest is split at
// its first zero byte into the directory number and the category. Whatever the texts, the only
// command line that may reach the line is the one built from two allowed texts that fit.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "commands/category_change.h"
#include "host/host_context.h"
#include "platform/platform_c.h"

namespace {

struct Exchange {
  std::uint8_t misbehaviour = 0;  // bit 0: no echo; bit 1: no prompt; bit 2: no confirmation; bit 3: abort on quiet
  std::deque<unsigned char> toSend;
  std::string line;     // the bytes since the last CR
  std::string written;  // every byte written, for the check
  int lines = 0;
};

Exchange* gExchange = nullptr;

std::int32_t ReadByte(void*, unsigned char* byte) {
  if (gExchange->toSend.empty()) return (gExchange->misbehaviour & 8) != 0 ? CENTRALA_READ_ABORT : CENTRALA_READ_QUIET;
  *byte = gExchange->toSend.front();
  gExchange->toSend.pop_front();
  return CENTRALA_READ_BYTE;
}

std::int32_t WriteBytes(void*, const unsigned char* bytes, std::int32_t count) {
  Exchange& x = *gExchange;
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned char byte = bytes[i];
    x.written += static_cast<char>(byte);
    if ((x.misbehaviour & 1) == 0) x.toSend.push_back(byte);
    if (byte != '\r') {
      x.line += static_cast<char>(byte);
      continue;
    }
    ++x.lines;
    const bool command = x.line.rfind("EXCAC:", 0) == 0;
    if (command && (x.misbehaviour & 4) == 0) {
      for (const char c : std::string("\r\nEXECUTED\r\n")) x.toSend.push_back(static_cast<unsigned char>(c));
    }
    if ((x.misbehaviour & 2) == 0) x.toSend.push_back('<');
    x.line.clear();
  }
  return count;
}

std::int32_t Zero(void*) { return 0; }
std::int32_t Log(void*, const COleDateTime* when, const char* text) {
  if (when == nullptr || text == nullptr) abort();
  return 0;
}

double Now(void*) { return 45000.5; }
void Sleep(void*, std::int32_t) {}

bool Allowed(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == ':' || byte == '=' || byte == ',' || byte == ';') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char path[] = "/tmp/centrala-fuzz-signon-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, "ABCDE;\n", 7) != 7) abort();
  ::close(fd);
  std::atexit([] { ::unlink(path); });
  ::setenv("CENTRALA_SIGNON_FILE", path, 1);
  const PlatformClock clock{nullptr, Now, Sleep};
  PlatformSetClock(&clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Exchange exchange;
  exchange.misbehaviour = data[0];
  gExchange = &exchange;

  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string directoryNumber = rest.substr(0, split);
  const std::string category = split == std::string::npos ? std::string() : rest.substr(split + 1);

  HostContext context{};
  context.ReadByte = ReadByte;
  context.WriteBytes = WriteBytes;
  context.ShouldStop = Zero;
  context.LogMessage = Log;
  const host::Result result = commands::ChangeCategory(context, directoryNumber.c_str(), category.c_str());

  // What the CStrings carried: the texts up to their first zero byte.
  const std::string dir(directoryNumber.c_str());
  const std::string cat(category.c_str());
  const bool sendable = Allowed(dir) && Allowed(cat) && dir.size() + cat.size() <= commands::kMaxTextsLength;
  const std::string signOn = std::string(10, 'S') + ";\rABCDE;\rABCDE;\r";
  const std::string full = signOn + "EXCAC:DIR=" + dir + ",CAT=" + cat + ";\r";
  if (!sendable && !exchange.written.empty()) abort();
  if (sendable && full.rfind(exchange.written, 0) != 0) abort();
  if (result == host::Result::kDone && exchange.written != full) abort();
  gExchange = nullptr;
  return 0;
}
