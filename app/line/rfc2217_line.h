// rfc2217:HOST:PORT: a serial-to-Ethernet converter in telnet mode, whose far serial port the host
// sets to --serial through COM-PORT-OPTION (rfc2217_session.h). The connection underneath is the
// TCP line's own (ReconnectingLine over the TCP connector), so it is reconnected exactly as tcp: is;
// each new connection begins the session again and sends the settings again. Only data reaches the
// module and the capture: telnet's commands are consumed here, IAC IAC is one byte 255, and a 255
// the module writes goes out doubled.
#ifndef CENTRALA_APP_LINE_RFC2217_LINE_H
#define CENTRALA_APP_LINE_RFC2217_LINE_H

#include <deque>
#include <memory>
#include <string>

#include "line/line.h"
#include "line/rfc2217_session.h"

namespace line {

// How long the start waits for the converter to agree to COM-PORT-OPTION and answer every setting.
inline constexpr int kNegotiationTimeoutMs = 5000;

class Rfc2217Line final : public Line {
 public:
  Rfc2217Line(std::unique_ptr<Connector> connector, const settings::SerialSettings& serial, LineClock& clock,
              logging::Log& log, Capture* capture);
  ~Rfc2217Line() override;

  // The first connection, and the settings on it: a converter that is not there fails as tcp: does
  // (69), one that refuses COM-PORT-OPTION or keeps another value than asked fails with 78, one that
  // does not answer within kNegotiationTimeoutMs with 69. Data that arrives meanwhile is kept.
  app::Outcome Start();

  std::int32_t ReadByte(unsigned char& byte, int waitMs) override;
  std::int32_t Write(const unsigned char* bytes, std::int32_t count) override;
  std::size_t Pending() const override { return held_.size() + inner_->Pending(); }
  void ReadSparingly() override { inner_->ReadSparingly(); }

  bool IsUp() const { return inner_->IsUp(); }
  int reconnects() const { return inner_->reconnects(); }

 private:
  void Connected();
  // The data byte a byte from the converter carries, after the session has had it and been answered.
  std::optional<unsigned char> Decode(unsigned char raw);
  void Keep(unsigned char byte);  // for the capture
  void FlushCapture();

  std::string name_;
  std::unique_ptr<ReconnectingLine> inner_;
  rfc2217::Session session_;
  LineClock& clock_;
  logging::Log& log_;
  Capture* capture_;
  bool starting_ = false;       // Start reports a problem itself; later ones are logged
  bool problemLogged_ = false;  // on this connection
  std::deque<unsigned char> held_;  // data that came while Start waited
  std::string captured_;            // data not yet appended to the capture
};

app::Result<std::unique_ptr<Line>> StartRfc2217Line(const settings::LineSpec& spec,
                                                    const settings::SerialSettings& serial, LineClock& clock,
                                                    logging::Log& log, Capture* capture);

}  // namespace line

#endif
