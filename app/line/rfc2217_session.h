// The host's side of a telnet connection to a serial-to-Ethernet converter (RFC 854) with its
// COM-PORT-OPTION (RFC 2217), as bytes in and bytes out: no descriptor, no clock, so every byte of
// it can be tested from fixed strings. The facts it relies on:
//   - IAC (255) starts every command; IAC IAC is one data byte 255, both ways.
//   - IAC WILL/WONT/DO/DONT OPTION negotiate; an answer is sent only when a side's state changes,
//     so two parties that follow the rule never loop (RFC 854, "a party may not send a request to
//     confirm a mode already in effect").
//   - IAC SB OPTION ... IAC SE is a subnegotiation; inside it IAC IAC is a byte 255 as well.
//   - Any other IAC command (NOP, DM, GA, AYT, ...) is two bytes and carries no data.
//   - Without BINARY (option 0) in a direction, a CR is sent as CR NUL or CR LF; the NUL is no data.
//   - The client says WILL COM-PORT-OPTION (44); once the converter says DO, the client sets the far
//     port with SB 44 COMMAND VALUE SE and the converter answers each with COMMAND + 100 and the
//     value it now uses; a value it cannot take comes back as the one it kept.
#ifndef CENTRALA_APP_LINE_RFC2217_SESSION_H
#define CENTRALA_APP_LINE_RFC2217_SESSION_H

#include <cstddef>
#include <optional>
#include <string>

#include "base/settings.h"

namespace line::rfc2217 {

// Telnet's bytes.
inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;

// The options the host agrees to; every other one is refused (DO x: WONT x, WILL x: DONT x).
inline constexpr unsigned char kBinary = 0;          // 8-bit data, no CR NUL: both ways
inline constexpr unsigned char kSuppressGoAhead = 3;  // no GA after every write: both ways
inline constexpr unsigned char kComPortOption = 44;   // ours only: the converter has no serial port of ours to set

// COM-PORT-OPTION's commands from the client; the converter answers COMMAND + kServerReply.
inline constexpr unsigned char kSetBaudRate = 1;  // 4 bytes, network order
inline constexpr unsigned char kSetDataSize = 2;  // 1 byte: 5 to 8
inline constexpr unsigned char kSetParity = 3;    // 1 byte: kParity*
inline constexpr unsigned char kSetStopSize = 4;  // 1 byte: 1, 2 (3 is 1.5)
inline constexpr unsigned char kSetControl = 5;   // 1 byte: kControl* (outbound flow control)
inline constexpr unsigned char kServerReply = 100;

inline constexpr unsigned char kParityNone = 1;
inline constexpr unsigned char kParityOdd = 2;
inline constexpr unsigned char kParityEven = 3;
inline constexpr unsigned char kControlNone = 1;
inline constexpr unsigned char kControlXonXoff = 2;
inline constexpr unsigned char kControlHardware = 3;

// A subnegotiation longer than this is not COM-PORT-OPTION's; its bytes are dropped, its end still
// found, so one oversized one cannot make the session hold the line in memory.
inline constexpr std::size_t kMaxSubnegotiation = 64;

class Session {
 public:
  explicit Session(const settings::SerialSettings& serial) : serial_(serial) {}

  // A new connection: every state back to the start. The result is what the host sends first.
  std::string Begin();

  // One byte from the converter. A data byte is the result; anything else is consumed, and what the
  // host must answer is added to the replies (TakeReplies).
  std::optional<unsigned char> Take(unsigned char byte);

  // What the host owes the converter since the last call: answers and the settings.
  std::string TakeReplies();

  // Data from the host to the converter: IAC doubled, and CR NUL for a lone CR while the host may
  // not send binary.
  std::string Escape(const unsigned char* bytes, std::size_t count) const;

  // Every setting answered with the value asked for.
  bool Settled() const { return answered_ == kSettingCount && !problem_; }
  // Why the far port is not as asked: COM-PORT-OPTION refused, or a setting answered with another
  // value. The first such reason of this connection; empty while none.
  const std::optional<std::string>& Problem() const { return problem_; }

 private:
  enum class State { kData, kCr, kIac, kOption, kSub, kSubIac };
  enum class Side { kNo, kWantYes, kYes };  // RFC 1143's states, less those no one here needs
  static constexpr int kSettingCount = 5;

  void Negotiate(unsigned char verb, unsigned char option);
  void Subnegotiated();
  void SendSettings();
  void Send(unsigned char verb, unsigned char option);
  void Refuse(const std::string& why);
  std::string Expected(unsigned char command) const;  // the value bytes asked for

  settings::SerialSettings serial_;
  State state_ = State::kData;
  unsigned char verb_ = 0;            // of the negotiation being read
  std::string sub_;                   // the subnegotiation being read, option byte first
  bool subTooLong_ = false;           // past kMaxSubnegotiation: dropped
  Side us_[256] = {};                 // our side of each option (WILL)
  Side him_[256] = {};                // the converter's side (DO)
  bool settingsSent_ = false;
  int answered_ = 0;                  // settings answered as asked
  unsigned answeredMask_ = 0;         // which, by command
  std::string replies_;
  std::optional<std::string> problem_;
};

}  // namespace line::rfc2217

#endif
