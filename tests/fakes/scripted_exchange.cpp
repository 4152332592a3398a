#include "fakes/scripted_exchange.h"

namespace fakes {

ScriptedExchange::ScriptedExchange(FakeHost& host, std::string signOnText) : signOnText_(std::move(signOnText)) {
  host.readSource = [this](unsigned char& byte) { return Read(byte); };
  host.onWrite = [this](const unsigned char* bytes, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) Receive(bytes[i]);
  };
}

void ScriptedExchange::Receive(unsigned char byte) {
  if (!dialogue_) {
    dialogue_.emplace(sim::DialogueSetup{.signOnText = signOnText_,
                                         .fault = fault,
                                         .signOnTimeout = signOnTimeout,
                                         .probeAnswer = probeAnswer,
                                         .promptsToGive = promptsToGive,
                                         .reply = reply});
  }
  for (const char c : dialogue_->Receive(byte, Now())) toSend.push_back(static_cast<unsigned char>(c));
  if (std::optional<std::string> line = dialogue_->TakeCommandLine()) {
    commands.push_back(std::move(*line));
    replied_ = true;
  }
}

std::int32_t ScriptedExchange::Read(unsigned char& byte) {
  if (++reads == abortAtRead) return CENTRALA_READ_ABORT;
  if (toSend.empty()) return replied_ ? quietAfterReply : quiet;
  byte = toSend.front();
  toSend.pop_front();
  return CENTRALA_READ_BYTE;
}

sim::Milliseconds ScriptedExchange::Now() const {
  return sim::Milliseconds(clock != nullptr ? clock->ElapsedMilliseconds() : 0);
}

}  // namespace fakes
