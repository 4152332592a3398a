// The telnet and COM-PORT-OPTION exchange with a converter, byte by byte.
#include "line/rfc2217_session.h"

#include <string_view>

namespace line::rfc2217 {
namespace {

bool WeAgree(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool HeMay(unsigned char option) { return option == kBinary || option == kSuppressGoAhead; }

// What each setting is called in a message, with the value answered.
std::string Described(unsigned char command, std::string_view value) {
  auto number = [&] {
    unsigned long n = 0;
    for (const char c : value) n = (n << 8) | static_cast<unsigned char>(c);
    return std::to_string(n);
  };
  switch (command) {
    case kSetBaudRate: return "the baud rate " + number();
    case kSetDataSize: return number() + " data bits";
    case kSetParity: return "the parity " + number() + " (1 none, 2 odd, 3 even)";
    case kSetStopSize: return number() + " stop bits (3 is 1.5)";
    default: return "the flow control " + number() + " (1 none, 2 xonxoff, 3 rtscts)";
  }
}

}  // namespace

std::string Session::Begin() {
  state_ = State::kData;
  sub_.clear();
  subTooLong_ = false;
  for (Side& side : us_) side = Side::kNo;
  for (Side& side : him_) side = Side::kNo;
  settingsSent_ = false;
  answered_ = 0;
  answeredMask_ = 0;
  replies_.clear();
  problem_.reset();
  us_[kComPortOption] = Side::kWantYes;
  Send(kWill, kComPortOption);
  us_[kBinary] = Side::kWantYes;
  Send(kWill, kBinary);
  him_[kBinary] = Side::kWantYes;
  Send(kDo, kBinary);
  return TakeReplies();
}

std::optional<unsigned char> Session::Take(unsigned char byte) {
  switch (state_) {
    case State::kCr:
      state_ = State::kData;
      if (byte == 0) return std::nullopt;  // CR NUL is a lone CR
      [[fallthrough]];
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
        return std::nullopt;
      }
      if (byte == '\r' && him_[kBinary] != Side::kYes) state_ = State::kCr;
      return byte;
    case State::kIac:
      state_ = State::kData;
      if (byte == kIac) return byte;
      if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = State::kOption;
      } else if (byte == kSb) {
        sub_.clear();
        subTooLong_ = false;
        state_ = State::kSub;
      }
      return std::nullopt;  // any other command carries no data
    case State::kOption:
      state_ = State::kData;
      Negotiate(verb_, byte);
      return std::nullopt;
    case State::kSub:
      if (byte == kIac) {
        state_ = State::kSubIac;
      } else if (sub_.size() < kMaxSubnegotiation) {
        sub_ += static_cast<char>(byte);
      } else {
        subTooLong_ = true;
      }
      return std::nullopt;
    case State::kSubIac:
      if (byte == kIac) {  // IAC IAC: a byte 255 of the subnegotiation
        state_ = State::kSub;
        if (sub_.size() < kMaxSubnegotiation) {
          sub_ += static_cast<char>(kIac);
        } else {
          subTooLong_ = true;
        }
        return std::nullopt;
      }
      if (byte == kSe) {
        state_ = State::kData;
        if (!subTooLong_) Subnegotiated();
        return std::nullopt;
      }
      // IAC and a command inside a subnegotiation: the subnegotiation was cut off; the command counts.
      state_ = State::kIac;
      return Take(byte);
  }
  return std::nullopt;
}

std::string Session::TakeReplies() {
  std::string out;
  out.swap(replies_);
  return out;
}

std::string Session::Escape(const unsigned char* bytes, std::size_t count) const {
  std::string out;
  out.reserve(count + 8);
  const bool binary = us_[kBinary] == Side::kYes;
  for (std::size_t i = 0; i < count; ++i) {
    out += static_cast<char>(bytes[i]);
    if (bytes[i] == kIac) out += static_cast<char>(kIac);
    if (bytes[i] == '\r' && !binary && (i + 1 == count || bytes[i + 1] != '\n')) out += '\0';
  }
  return out;
}

void Session::Send(unsigned char verb, unsigned char option) {
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(verb);
  replies_ += static_cast<char>(option);
}

void Session::Negotiate(unsigned char verb, unsigned char option) {
  const bool ours = verb == kDo || verb == kDont;
  Side& side = ours ? us_[option] : him_[option];
  const bool agreeable = ours ? WeAgree(option) : HeMay(option);
  const unsigned char yes = ours ? kWill : kDo;
  const unsigned char no = ours ? kWont : kDont;
  if (verb == kDo || verb == kWill) {
    if (!agreeable) {
      Send(no, option);
      return;
    }
    if (side == Side::kNo) Send(yes, option);
    side = Side::kYes;
    if (ours && option == kComPortOption && !settingsSent_) SendSettings();
    return;
  }
  if (side == Side::kYes) Send(no, option);
  side = Side::kNo;
  if (ours && option == kComPortOption) {
    Refuse("the converter refused COM-PORT-OPTION (RFC 2217), so its serial port cannot be set");
  }
}

void Session::SendSettings() {
  settingsSent_ = true;
  for (unsigned char command = kSetBaudRate; command <= kSetControl; ++command) {
    replies_ += static_cast<char>(kIac);
    replies_ += static_cast<char>(kSb);
    replies_ += static_cast<char>(kComPortOption);
    replies_ += static_cast<char>(command);
    for (const char c : Expected(command)) {
      replies_ += c;
      if (static_cast<unsigned char>(c) == kIac) replies_ += c;  // no CR NUL inside a subnegotiation
    }
    replies_ += static_cast<char>(kIac);
    replies_ += static_cast<char>(kSe);
  }
}

void Session::Subnegotiated() {
  if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPortOption || !settingsSent_) return;
  const int reply = static_cast<unsigned char>(sub_[1]) - kServerReply;
  if (reply < kSetBaudRate || reply > kSetControl) return;  // notifications, signature: nothing to do
  const auto command = static_cast<unsigned char>(reply);
  const std::string_view value = std::string_view(sub_).substr(2);
  if (value != Expected(command)) {
    Refuse("the converter did not take " + Described(command, Expected(command)) + " (it answered " +
           Described(command, value) + ")");
    return;
  }
  const unsigned bit = 1u << command;
  if ((answeredMask_ & bit) == 0) {
    answeredMask_ |= bit;
    ++answered_;
  }
}

void Session::Refuse(const std::string& why) {
  if (!problem_) problem_ = why;
}

std::string Session::Expected(unsigned char command) const {
  switch (command) {
    case kSetBaudRate: {
      const auto baud = static_cast<unsigned long>(serial_.baud);
      return {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16), static_cast<char>(baud >> 8),
              static_cast<char>(baud)};
    }
    case kSetDataSize: return std::string(1, static_cast<char>(serial_.dataBits));
    case kSetParity:
      return std::string(1, static_cast<char>(serial_.parity == settings::Parity::kOdd    ? kParityOdd
                                              : serial_.parity == settings::Parity::kEven ? kParityEven
                                                                                          : kParityNone));
    case kSetStopSize: return std::string(1, static_cast<char>(serial_.stopBits));
    default:
      return std::string(1, static_cast<char>(serial_.flow == settings::Flow::kRtsCts    ? kControlHardware
                                              : serial_.flow == settings::Flow::kXonXoff ? kControlXonXoff
                                                                                         : kControlNone));
  }
}

}  // namespace line::rfc2217
