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

Dialogue::Dialogue(std::optional<std::string> signOnText, Fault fault, std::uint64_t seed)
    : signOnText_(std::move(signOnText)), fault_(fault), garbage_(seed ^ 0x6761726261676500ULL) {}

std::string Dialogue::Receive(unsigned char byte) {
  std::string answer = Answer(byte);
  if (fault_ == Fault::kSilence) return {};
  if (fault_ == Fault::kGarbage) {
    // As many bytes as a true answer, none of which a host could take for an echoed probe, a prompt
    // or the confirmation.
    for (char& c : answer) {
      do c = static_cast<char>(garbage_.Between(1, 255));
      while (c == kProbe || c == kPrompt || c == 'E');
    }
  }
  return answer;
}

std::string Dialogue::Answer(unsigned char byte) {
  const char c = static_cast<char>(byte);
  const bool inSignOn = state_ == State::kAwaitingFirstSignOn || state_ == State::kAwaitingSecondSignOn;
  std::string answer;
  if (fault_ != Fault::kNoEcho) answer.push_back(inSignOn && c != '\r' && c != '\n' ? kSignOnEcho : c);

  if (c == kEndOfCommand) return answer + EndOfLine();
  if (c == '\n') return answer;
  if (state_ == State::kClosed) {
    if (c == kProbe) return answer;  // a probe, whatever came before it
  } else if (state_ == State::kSignedOn && c == kProbe && pending_.empty()) {
    state_ = State::kClosed;  // a new sign-on begins with its probes
    return answer;
  }
  if (pending_.size() < kLongestCommandLine) pending_.push_back(c);
  return answer;
}

std::string Dialogue::EndOfLine() {
  const std::string line = std::exchange(pending_, {});
  const std::string prompt = fault_ == Fault::kNoPrompt ? "" : std::string(1, kPrompt);
  switch (state_) {
    case State::kClosed:
      if (line != std::string(1, kOpen) || fault_ == Fault::kNoPrompt) return {};
      state_ = State::kAwaitingFirstSignOn;
      return prompt;
    case State::kAwaitingFirstSignOn:
    case State::kAwaitingSecondSignOn:
      if (line != signOnText_.value_or("") || !SignOnAccepted()) {
        state_ = State::kClosed;
        return {};
      }
      state_ = state_ == State::kAwaitingFirstSignOn ? State::kAwaitingSecondSignOn : State::kSignedOn;
      return prompt;
    case State::kSignedOn: {
      state_ = State::kClosed;
      auto change = ParseChange(line);
      if (!change || fault_ == Fault::kNeverExecute) return {};
      executed_ = std::move(change);
      return kExecuted;
    }
  }
  return {};
}

bool Dialogue::SignOnAccepted() const { return signOnText_.has_value() && fault_ != Fault::kRefuseSignOn; }

bool Dialogue::Idle() const { return state_ == State::kClosed && pending_.empty(); }

std::optional<CategoryChange> Dialogue::TakeExecuted() { return std::exchange(executed_, std::nullopt); }

}  // namespace sim
