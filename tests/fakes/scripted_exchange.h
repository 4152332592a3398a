// The exchange of command mode behind a FakeHost's ReadByte and WriteBytes: the one model of the
// exchange (sim::Dialogue, simulator/dialogue.h), wired to the fake host. Every byte the module
// writes goes to the model; what the model answers waits for the module's reads. The model's
// misbehaviours are set here before the first byte; what a read returns when nothing waits, and an
// abort at a chosen read, are the host's side and belong to this adapter.
#ifndef CENTRALA_TESTS_FAKES_SCRIPTED_EXCHANGE_H
#define CENTRALA_TESTS_FAKES_SCRIPTED_EXCHANGE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "fakes/fake_host.h"
#include "fakes/virtual_clock.h"

namespace fakes {

class ScriptedExchange {
 public:
  // Wires itself into host's readSource and onWrite.
  explicit ScriptedExchange(FakeHost& host, std::string signOnText = "ABCDE;");
  ScriptedExchange(const ScriptedExchange&) = delete;
  ScriptedExchange& operator=(const ScriptedExchange&) = delete;

  // The exchange's misbehaviour, as the test sets it before the module writes its first byte.
  std::optional<unsigned char> probeAnswer = 'S';  // what a probe gets back; nullopt: nothing
  int promptsToGive = -1;                           // prompts given before they stop coming; -1: no end
  std::optional<std::string> reply;  // the answer to the line after the sign-on; nullopt: the exchange's own
  sim::Fault fault = sim::Fault::kNone;
  sim::Milliseconds signOnTimeout = sim::kDefaultSignOnTimeout;
  const VirtualClock* clock = nullptr;  // the exchange's time; without one, time stands still

  // The host's side.
  std::int32_t quiet = CENTRALA_READ_QUIET;            // what ReadByte returns when nothing waits
  std::int32_t quietAfterReply = CENTRALA_READ_QUIET;  // what ReadByte returns once a reply is spent
  int abortAtRead = 0;                              // that ReadByte, counted from 1, returns -99; 0: none

  std::deque<unsigned char> toSend;  // bytes waiting for the module's reads; a test may put leftovers here

  // What it saw.
  std::vector<std::string> commands;  // lines received after a good sign-on, without their CR
  int reads = 0;                      // ReadByte calls so far

 private:
  void Receive(unsigned char byte);
  std::int32_t Read(unsigned char& byte);
  sim::Milliseconds Now() const;

  std::string signOnText_;
  std::optional<sim::Dialogue> dialogue_;  // made at the first byte, from the settings above
  bool replied_ = false;
};

}  // namespace fakes

#endif
