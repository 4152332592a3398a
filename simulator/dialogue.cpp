#include "dialogue.h"

#include <string_view>
#include <utility>

namespace sim {
namespace {

// Far longer than any command; what comes beyond it is not kept.
constexpr std::size_t kLongestCommandLine = 2048;

// The number and the category of "EXCAC:DIR=<number>,CAT=<category>;", neither holding ":", "=", ","
// or ";".
std::optional<CategoryChange> ParseChange(std::string_view line) {
  const std::string_view prefix = kCommandPrefix;
  if (!line.starts_with(prefix) || !line.ends_with(';')) return std::nullopt;
  line.remove_prefix(prefix.size());
  line.remove_suffix(1);
  const std::size_t split = line.find(kCategoryPrefix);
  if (split == std::string_view::npos) return std::nullopt;
  CategoryChange change{std::string(line.substr(0, split)),
                        std::string(line.substr(split + std::string_view(kCategoryPrefix).size()))};
  for (const std::string& value : {change.directoryNumber, change.category}) {
    if (value.find_first_of(":=,;") != std::string::npos) return std::nullopt;
  }
  return change;
}

}  // namespace

Dialogue::Dialogue(DialogueSetup setup)
    : setup_(std::move(setup)), garbage_(setup_.seed ^ 0x6761726261676500ULL) {}

Dialogue::Dialogue(std::optional<std::string> signOnText, Fault fault, std::uint64_t seed)
    : Dialogue(DialogueSetup{.signOnText = std::move(signOnText), .fault = fault, .seed = seed}) {}

std::string Dialogue::Receive(unsigned char byte, Milliseconds now) {
  Advance(now);
  std::string answer = Answer(byte, now);
  if (setup_.fault == Fault::kSilence) return {};
  if (setup_.fault == Fault::kGarbage) {
    // As many bytes as a true answer, none of which a host could take for an echoed probe, a prompt
    // or the confirmation.
    for (char& c : answer) {
      do c = static_cast<char>(garbage_.Between(1, 255));
      while (c == kProbe || c == kPrompt || c == 'E');
    }
  }
  return answer;
}

void Dialogue::Advance(Milliseconds now) {
  if (const std::optional<Milliseconds> deadline = SignOnDeadline(); deadline && now >= *deadline) {
    state_ = State::kClosed;
    pending_.clear();
  }
}

std::string Dialogue::Answer(unsigned char byte, Milliseconds now) {
  const char c = static_cast<char>(byte);
  const bool echo = setup_.fault != Fault::kNoEcho;
  if (state_ == State::kClosed && c == kProbe) {
    // A probe, whatever came before it.
    return echo && setup_.probeAnswer ? std::string(1, static_cast<char>(*setup_.probeAnswer)) : std::string();
  }
  std::string answer;
  if (echo) answer.push_back(InSignOn() && c != '\r' && c != '\n' ? kSignOnEcho : c);

  if (c == kEndOfCommand) return answer + EndOfLine(now);
  if (c == '\n') return answer;
  if (state_ == State::kSignedOn && c == kProbe && pending_.empty()) {
    state_ = State::kClosed;  // a new sign-on begins with its probes
    return answer;
  }
  if (pending_.size() < kLongestCommandLine) pending_.push_back(c);
  return answer;
}

std::string Dialogue::EndOfLine(Milliseconds now) {
  const std::string line = std::exchange(pending_, {});
  switch (state_) {
    case State::kClosed:
      if (line != std::string(1, kOpen) || setup_.fault == Fault::kNoPrompt) return {};
      AwaitSignOn(State::kAwaitingFirstSignOn, now);
      return Prompt();
    case State::kAwaitingFirstSignOn:
    case State::kAwaitingSecondSignOn:
      if (line != setup_.signOnText.value_or("") || !SignOnAccepted()) {
        state_ = State::kClosed;
        return {};
      }
      if (state_ == State::kAwaitingSecondSignOn) {
        state_ = State::kSignedOn;
      } else {
        AwaitSignOn(State::kAwaitingSecondSignOn, now);
      }
      return Prompt();
    case State::kSignedOn: {
      state_ = State::kClosed;
      commandLine_ = line;
      auto change = ParseChange(line);
      const bool carriedOut = change && setup_.fault != Fault::kNeverExecute;
      if (carriedOut) executed_ = std::move(change);
      if (setup_.reply) return *setup_.reply;
      return carriedOut ? kExecuted : "";
    }
  }
  return {};
}

std::string Dialogue::Prompt() {
  if (setup_.fault == Fault::kNoPrompt) return {};
  if (setup_.promptsToGive >= 0 && promptsGiven_ >= setup_.promptsToGive) return {};
  ++promptsGiven_;
  return std::string(1, kPrompt);
}

void Dialogue::AwaitSignOn(State state, Milliseconds now) {
  state_ = state;
  promptedAt_ = now;
}

bool Dialogue::InSignOn() const {
  return state_ == State::kAwaitingFirstSignOn || state_ == State::kAwaitingSecondSignOn;
}

bool Dialogue::SignOnAccepted() const {
  return setup_.signOnText.has_value() && setup_.fault != Fault::kRefuseSignOn;
}

bool Dialogue::Idle() const { return state_ == State::kClosed && pending_.empty(); }

std::optional<Milliseconds> Dialogue::SignOnDeadline() const {
  if (!InSignOn()) return std::nullopt;
  return promptedAt_ + setup_.signOnTimeout;
}

std::optional<CategoryChange> Dialogue::TakeExecuted() { return std::exchange(executed_, std::nullopt); }

std::optional<std::string> Dialogue::TakeCommandLine() { return std::exchange(commandLine_, std::nullopt); }

}  // namespace sim
