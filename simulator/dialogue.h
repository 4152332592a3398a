// The exchange's side of the command dialogue, byte by byte. Every byte received is echoed. Outside a
// command, a probe "S" is answered by its echo. ";" and CR open the dialogue with the prompt "<"; the
// sign-on text and CR, sent twice, are answered with "<" each time; then
// "EXCAC:DIR=<number>,CAT=<category>;" and CR are answered with "EXECUTED" CR LF, and the dialogue
// closes: every command signs on afresh. A wrong sign-on gets no prompt and closes the dialogue.
//
// The sign-on text is a secret: its bytes are echoed as "*", and it is kept nowhere else.
#ifndef CENTRALA_SIMULATOR_DIALOGUE_H
#define CENTRALA_SIMULATOR_DIALOGUE_H

#include <cstdint>
#include <optional>
#include <string>

#include "faults.h"
#include "random.h"

namespace sim {

inline constexpr char kProbe = 'S';
inline constexpr char kOpen = ';';
inline constexpr char kPrompt = '<';
inline constexpr char kEndOfCommand = '\r';
inline constexpr char kSignOnEcho = '*';
inline constexpr const char* kCommandPrefix = "EXCAC:DIR=";
inline constexpr const char* kCategoryPrefix = ",CAT=";
inline constexpr const char* kExecuted = "EXECUTED\r\n";

struct CategoryChange {
  std::string directoryNumber;
  std::string category;
};

class Dialogue {
 public:
  // signOnText: the six characters the exchange accepts; without one, every sign-on is refused.
  // seed: for the garbage fault's bytes.
  Dialogue(std::optional<std::string> signOnText, Fault fault, std::uint64_t seed);

  // The bytes to send back for one byte received.
  std::string Receive(unsigned char byte);

  // True when no command is under way: nothing received since the last one ended.
  bool Idle() const;

  // The change carried out by the last Receive, once.
  std::optional<CategoryChange> TakeExecuted();

 private:
  enum class State { kClosed, kAwaitingFirstSignOn, kAwaitingSecondSignOn, kSignedOn };

  std::string Answer(unsigned char byte);
  std::string EndOfLine();
  bool SignOnAccepted() const;

  std::optional<std::string> signOnText_;
  Fault fault_;
  Random garbage_;
  State state_ = State::kClosed;
  std::string pending_;  // the command line received since the last CR
  std::optional<CategoryChange> executed_;
};

}  // namespace sim

#endif
