// A small model of the exchange's command dialogue, behind a FakeHost's ReadByte and WriteBytes.
// It echoes every byte it gets, answers a probe "S" between dialogues, gives its prompt "<" after
// ";" and after each of the two sign-on lines when they hold its sign-on text, and answers the line
// that follows with its reply. It misbehaves when the test asks: probes answered with another byte
// or not at all, prompts that stop coming, a reply of the test's choosing, and what a read returns
// once the reply is spent.
#ifndef CENTRALA_TESTS_FAKES_SCRIPTED_EXCHANGE_H
#define CENTRALA_TESTS_FAKES_SCRIPTED_EXCHANGE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_host.h"

namespace fakes {

class ScriptedExchange {
 public:
  // Wires itself into host's readSource and onWrite.
  explicit ScriptedExchange(FakeHost& host, std::string signOnText = "ABCDE;");
  ScriptedExchange(const ScriptedExchange&) = delete;
  ScriptedExchange& operator=(const ScriptedExchange&) = delete;

  // Misbehaviour, as the test sets it.
  std::optional<unsigned char> probeAnswer = 'S';  // what a probe gets back; nullopt: nothing
  int promptsToGive = -1;                           // prompts given before they stop coming; -1: no end
  std::string reply = "\r\nEXECUTED\r\n<";          // the answer to the line after the sign-on
  std::int32_t quietAfterReply = CENTRALA_READ_QUIET;  // what ReadByte returns once a reply is spent
  int abortAtRead = 0;                              // that ReadByte, counted from 1, returns -99; 0: none

  std::deque<unsigned char> toSend;  // bytes waiting for the module's reads; a test may put leftovers here

  // What it saw.
  std::vector<std::string> commands;  // lines received after a good sign-on, without their CR
  int reads = 0;                      // ReadByte calls so far

 private:
  enum class Stage { kIdle, kFirstSignOn, kSecondSignOn, kSignedOn };

  void Receive(unsigned char byte);
  void EndLine();
  void Prompt();
  void Send(const std::string& bytes);
  std::int32_t Read(unsigned char& byte);

  std::string signOnText_;
  Stage stage_ = Stage::kIdle;
  std::string line_;
  bool replied_ = false;
};

}  // namespace fakes

#endif
