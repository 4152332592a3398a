// The exchange's side of the command dialogue, byte by byte: the one model of the exchange that
// centrala-sim, the unit tests' scripted exchange and the fuzz targets all play against.
//
// Every byte received is echoed. Outside a command, a probe "S" is answered by its echo. ";" and CR
// open the dialogue with the prompt "<"; the sign-on text and CR, sent twice, are answered with "<"
// each time; then "EXCAC:DIR=<number>,CAT=<category>;" and CR are answered with "EXECUTED" CR LF,
// and the dialogue closes: every command signs on afresh. A wrong sign-on gets no prompt and no
// other answer, and closes the dialogue.
//
// A prompt waits for its line a limited time, as a real exchange's does: when the CR of a sign-on
// line has not come signOnTimeout after the prompt, the dialogue closes and what was received of
// the line is dropped. So a host that gave up on a late prompt finds the exchange answering its
// probes again. Time is the caller's: a monotonic count of milliseconds from any start, passed
// with every byte.
//
// The sign-on text is a secret: its bytes are echoed as "*", and it is kept nowhere else.
#ifndef CENTRALA_SIMULATOR_DIALOGUE_H
#define CENTRALA_SIMULATOR_DIALOGUE_H

#include <chrono>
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

// A monotonic time, from a start of the caller's choosing.
using Milliseconds = std::chrono::milliseconds;

// How long a prompt of the sign-on waits for its line. A module answers a prompt within one echoed
// byte (tens of milliseconds); the host's answer timeout (30 s by default) is longer, so the next
// attempt after a late prompt finds the dialogue closed.
inline constexpr Milliseconds kDefaultSignOnTimeout{10000};

// What the exchange accepts, and how it misbehaves when asked to.
struct DialogueSetup {
  std::optional<std::string> signOnText{};  // the six characters accepted; none: every sign-on is refused
  Fault fault = Fault::kNone;
  std::uint64_t seed = 1;                              // for the garbage fault's bytes
  Milliseconds signOnTimeout = kDefaultSignOnTimeout;  // a prompt's wait for its line's CR
  // Misbehaviours the faults do not offer, for tests.
  std::optional<unsigned char> probeAnswer = kProbe;  // what a probe gets instead of its echo; nullopt: nothing
  int promptsToGive = -1;                             // prompts given before they stop coming; -1: no end
  std::optional<std::string> reply{};  // the answer to any line after a good sign-on, instead of EXECUTED CR LF
};

struct CategoryChange {
  std::string directoryNumber;
  std::string category;
};

class Dialogue {
 public:
  explicit Dialogue(DialogueSetup setup);
  Dialogue(std::optional<std::string> signOnText, Fault fault, std::uint64_t seed);

  // The bytes to send back for one byte received at now. Times never go back.
  std::string Receive(unsigned char byte, Milliseconds now);

  // Lets time pass without a byte: a sign-on whose prompt has waited its time out closes.
  void Advance(Milliseconds now);

  // True when no command is under way: nothing received since the last one ended.
  bool Idle() const;

  // When the open prompt stops waiting for its line; empty while no sign-on line is awaited.
  std::optional<Milliseconds> SignOnDeadline() const;

  // The change carried out by the last Receive, once.
  std::optional<CategoryChange> TakeExecuted();

  // The line received after a good sign-on by the last Receive, without its CR, once; carried out
  // or not.
  std::optional<std::string> TakeCommandLine();

 private:
  enum class State { kClosed, kAwaitingFirstSignOn, kAwaitingSecondSignOn, kSignedOn };

  std::string Answer(unsigned char byte, Milliseconds now);
  std::string EndOfLine(Milliseconds now);
  std::string Prompt();
  void AwaitSignOn(State state, Milliseconds now);
  bool InSignOn() const;
  bool SignOnAccepted() const;

  DialogueSetup setup_;
  Random garbage_;
  State state_ = State::kClosed;
  Milliseconds promptedAt_{0};  // when the sign-on state was entered
  int promptsGiven_ = 0;
  std::string pending_;  // the command line received since the last CR
  std::optional<CategoryChange> executed_;
  std::optional<std::string> commandLine_;
};

}  // namespace sim

#endif
