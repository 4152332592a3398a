#include "fakes/scripted_exchange.h"

namespace fakes {

ScriptedExchange::ScriptedExchange(FakeHost& host, std::string signOnText) : signOnText_(std::move(signOnText)) {
  host.readSource = [this](unsigned char& byte) { return Read(byte); };
  host.onWrite = [this](const unsigned char* bytes, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) Receive(bytes[i]);
  };
}

void ScriptedExchange::Receive(unsigned char byte) {
  if (stage_ == Stage::kIdle && line_.empty() && byte == 'S') {
    if (probeAnswer) toSend.push_back(*probeAnswer);
    return;
  }
  toSend.push_back(byte);  // the echo
  if (byte == '\r') {
    EndLine();
  } else {
    line_ += static_cast<char>(byte);
  }
}

void ScriptedExchange::EndLine() {
  const std::string line = std::move(line_);
  line_.clear();
  switch (stage_) {
    case Stage::kIdle:
      if (line == ";") {
        stage_ = Stage::kFirstSignOn;
        Prompt();
      }
      return;
    case Stage::kFirstSignOn:
    case Stage::kSecondSignOn:
      if (line != signOnText_) {
        Send("?");
        stage_ = Stage::kIdle;
        return;
      }
      stage_ = stage_ == Stage::kFirstSignOn ? Stage::kSecondSignOn : Stage::kSignedOn;
      Prompt();
      return;
    case Stage::kSignedOn:
      commands.push_back(line);
      Send(reply);
      replied_ = true;
      stage_ = Stage::kIdle;
      return;
  }
}

void ScriptedExchange::Prompt() {
  if (promptsToGive == 0) return;
  if (promptsToGive > 0) --promptsToGive;
  Send("<");
}

void ScriptedExchange::Send(const std::string& bytes) {
  for (const char c : bytes) toSend.push_back(static_cast<unsigned char>(c));
}

std::int32_t ScriptedExchange::Read(unsigned char& byte) {
  if (++reads == abortAtRead) return CENTRALA_READ_ABORT;
  if (toSend.empty()) return replied_ ? quietAfterReply : CENTRALA_READ_QUIET;
  byte = toSend.front();
  toSend.pop_front();
  return CENTRALA_READ_BYTE;
}

}  // namespace fakes
