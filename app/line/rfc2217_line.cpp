// rfc2217:HOST:PORT over the reconnecting TCP line: the settings sent at every connection, data decoded.
#include "line/rfc2217_line.h"

#include <algorithm>

#include "base/exit_codes.h"
#include "base/log.h"
#include "host/host_context.h"

namespace line {

Rfc2217Line::Rfc2217Line(std::unique_ptr<Connector> connector, const settings::SerialSettings& serial,
                         LineClock& clock, logging::Log& log, Capture* capture)
    : name_(connector->Name()),
      // The capture takes the data only, so that --line file: replays what the module saw.
      inner_(std::make_unique<ReconnectingLine>(std::move(connector), clock, log, nullptr)),
      session_(serial),
      clock_(clock),
      log_(log),
      capture_(capture) {
  inner_->OnReconnect([this] { Connected(); });
}

Rfc2217Line::~Rfc2217Line() { FlushCapture(); }

void Rfc2217Line::Connected() {
  problemLogged_ = false;
  const std::string greeting = session_.Begin();
  inner_->Write(reinterpret_cast<const unsigned char*>(greeting.data()), static_cast<std::int32_t>(greeting.size()));
}

app::Outcome Rfc2217Line::Start() {
  if (app::Outcome failed = inner_->Start()) return failed;
  starting_ = true;
  Connected();
  const std::int64_t deadline = clock_.NowMs() + kNegotiationTimeoutMs;
  while (!session_.Settled() && !session_.Problem()) {
    const std::int64_t now = clock_.NowMs();
    if (now >= deadline) break;
    unsigned char raw = 0;
    if (inner_->ReadByte(raw, static_cast<int>(deadline - now)) != CENTRALA_READ_BYTE) continue;
    if (const auto data = Decode(raw)) held_.push_back(*data);
  }
  starting_ = false;
  FlushCapture();
  if (session_.Settled()) return std::nullopt;
  if (const auto& problem = session_.Problem()) return app::Failure::Config(name_ + ": " + *problem);
  return app::Failure::Unavailable(
      name_ + ": the converter did not agree to COM-PORT-OPTION (RFC 2217) and take the serial settings within " +
      std::to_string(kNegotiationTimeoutMs / 1000) + " s (is its port in telnet mode with RFC 2217?)");
}

std::optional<unsigned char> Rfc2217Line::Decode(unsigned char raw) {
  const std::optional<unsigned char> data = session_.Take(raw);
  const std::string replies = session_.TakeReplies();
  if (!replies.empty()) {
    inner_->Write(reinterpret_cast<const unsigned char*>(replies.data()), static_cast<std::int32_t>(replies.size()));
  }
  if (!starting_ && !problemLogged_ && session_.Problem()) {
    log_.Host(logging::Severity::kWarning, "line " + name_ + ": " + *session_.Problem());
    problemLogged_ = true;
  }
  if (data) Keep(*data);
  return data;
}

void Rfc2217Line::Keep(unsigned char byte) {
  if (capture_ == nullptr) return;
  captured_ += static_cast<char>(byte);
  if (captured_.size() >= 4096) FlushCapture();
}

void Rfc2217Line::FlushCapture() {
  if (capture_ == nullptr || captured_.empty()) return;
  capture_->Append(reinterpret_cast<const unsigned char*>(captured_.data()), captured_.size(), log_);
  captured_.clear();
}

std::int32_t Rfc2217Line::ReadByte(unsigned char& byte, int waitMs) {
  if (!held_.empty()) {
    byte = held_.front();
    held_.pop_front();
    return CENTRALA_READ_BYTE;
  }
  const std::int64_t deadline = clock_.NowMs() + std::max(waitMs, 0);
  for (;;) {
    unsigned char raw = 0;
    const std::int64_t left = std::max<std::int64_t>(deadline - clock_.NowMs(), 0);
    const std::int32_t result = inner_->ReadByte(raw, static_cast<int>(left));
    if (result != CENTRALA_READ_BYTE) {
      FlushCapture();
      return result;  // the inner line waited what was left
    }
    const std::optional<unsigned char> data = Decode(raw);
    if (inner_->Pending() == 0) FlushCapture();
    if (data) {
      byte = *data;
      return CENTRALA_READ_BYTE;
    }
    if (clock_.NowMs() >= deadline && inner_->Pending() == 0) return CENTRALA_READ_QUIET;
  }
}

std::int32_t Rfc2217Line::Write(const unsigned char* bytes, std::int32_t count) {
  if (count < 0) return -1;
  const std::string escaped = session_.Escape(bytes, static_cast<std::size_t>(count));
  return inner_->Write(reinterpret_cast<const unsigned char*>(escaped.data()),
                       static_cast<std::int32_t>(escaped.size()));
}

app::Result<std::unique_ptr<Line>> StartRfc2217Line(const settings::LineSpec& spec,
                                                    const settings::SerialSettings& serial, LineClock& clock,
                                                    logging::Log& log, Capture* capture) {
  auto line = std::make_unique<Rfc2217Line>(MakeTcpConnector(spec.host, spec.port, "rfc2217"), serial, clock, log,
                                            capture);
  if (app::Outcome failed = line->Start()) return *failed;
  return std::unique_ptr<Line>(std::move(line));
}

}  // namespace line
