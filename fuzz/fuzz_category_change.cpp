// Arbitrary texts into the category change, against the exchange's model (the unit tests' scripted
// exchange on a fake host). The first byte picks how the exchange misbehaves; the rest is split at
// its first zero byte into the directory number and the category. Whatever the texts, the only
// command line that may reach the line is the one built from two allowed texts that fit.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/category_change.h"
#include "fakes/fake_host.h"
#include "fakes/scripted_exchange.h"
#include "fakes/virtual_clock.h"

namespace {

constexpr std::array<sim::Fault, 8> kFaults = {
    sim::Fault::kNone,         sim::Fault::kNoEcho,  sim::Fault::kNoPrompt, sim::Fault::kRefuseSignOn,
    sim::Fault::kNeverExecute, sim::Fault::kGarbage, sim::Fault::kSilence,  sim::Fault::kNone,
};

// Bits 0-2: the fault; bit 3: a quiet line aborts; bits 4-5: prompts given (none: no end);
// bit 6: probes go unanswered.
void Misbehave(fakes::ScriptedExchange& exchange, std::uint8_t how) {
  exchange.fault = kFaults[how & 7];
  if ((how & 8) != 0) exchange.quiet = exchange.quietAfterReply = CENTRALA_READ_ABORT;
  const int prompts = (how >> 4) & 3;
  exchange.promptsToGive = prompts == 3 ? -1 : prompts;
  if ((how & 64) != 0) exchange.probeAnswer = std::nullopt;
}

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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fakes::VirtualClock clock{2024, 3, 1};
  fakes::FakeHost host;
  host.recordReads = false;
  host.shouldStop = [] { return 0; };
  fakes::ScriptedExchange exchange{host};
  exchange.clock = &clock;
  Misbehave(exchange, data[0]);

  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string directoryNumber = rest.substr(0, split);
  const std::string category = split == std::string::npos ? std::string() : rest.substr(split + 1);

  const host::Result result = commands::ChangeCategory(host.context, directoryNumber.c_str(), category.c_str());

  // What the CStrings carried: the texts up to their first zero byte.
  const std::string dir(directoryNumber.c_str());
  const std::string cat(category.c_str());
  const bool sendable = Allowed(dir) && Allowed(cat) && dir.size() + cat.size() <= commands::kMaxTextsLength;
  const std::string signOn = std::string(10, 'S') + ";\rABCDE;\rABCDE;\r";
  const std::string full = signOn + "EXCAC:DIR=" + dir + ",CAT=" + cat + ";\r";
  const std::string written = host.Written();
  if (!sendable && !written.empty()) abort();
  if (sendable && full.rfind(written, 0) != 0) abort();
  if (result == host::Result::kDone && written != full) abort();
  // The exchange confirms only a command it received whole.
  const std::string command = full.substr(signOn.size(), full.size() - signOn.size() - 1);
  if (result == host::Result::kDone && exchange.commands != std::vector<std::string>{command}) abort();
  return 0;
}
