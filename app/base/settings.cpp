// The run's settings read from their texts (--line, --serial, --site, sizes, durations) and checked.
#include "base/settings.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cctype>

namespace settings {
namespace {

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

Problem ParseParity(std::string_view text, Parity& parity) {
  const std::string p = Lower(text);
  if (p == "n" || p == "none") {
    parity = Parity::kNone;
  } else if (p == "e" || p == "even") {
    parity = Parity::kEven;
  } else if (p == "o" || p == "odd") {
    parity = Parity::kOdd;
  } else {
    return "parity \"" + std::string(text) + "\" is not supported (use N, E or O)";
  }
  return std::nullopt;
}

Problem ParseFlow(std::string_view text, Flow& flow) {
  const std::string f = Lower(text);
  if (f == "none") {
    flow = Flow::kNone;
  } else if (f == "rtscts") {
    flow = Flow::kRtsCts;
  } else if (f == "xonxoff") {
    flow = Flow::kXonXoff;
  } else {
    return "flow control \"" + std::string(text) + "\" is not supported (use none, rtscts or xonxoff)";
  }
  return std::nullopt;
}

Problem CheckSerial(const SerialSettings& serial) {
  bool known = false;
  for (int rate : kBaudRates) known = known || rate == serial.baud;
  if (!known) {
    std::string rates;
    for (int rate : kBaudRates) rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
    return "baud rate " + std::to_string(serial.baud) + " is not supported (use one of " + rates + ")";
  }
  if (serial.dataBits != 7 && serial.dataBits != 8) {
    return std::to_string(serial.dataBits) + " data bits are not supported (use 7 or 8)";
  }
  if (serial.stopBits != 1 && serial.stopBits != 2) {
    return std::to_string(serial.stopBits) + " stop bits are not supported (use 1 or 2)";
  }
  return std::nullopt;
}

std::variant<SerialSettings, std::string> ParseSerialSpec(std::string_view text) {
  SerialSettings serial;
  const auto bad = [&] {
    return "serial settings \"" + std::string(text) + "\" are not of the form BAUD,8N1[,FLOW] (for example 9600,8N1)";
  };
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return bad();
  if (!ParseInt(text.substr(0, comma), serial.baud)) return bad();
  std::string_view rest = text.substr(comma + 1);
  std::string_view frame = rest;
  std::string_view flow;
  if (const std::size_t next = rest.find(','); next != std::string_view::npos) {
    frame = rest.substr(0, next);
    flow = rest.substr(next + 1);
    if (flow.empty()) return bad();
  }
  if (frame.size() != 3 || !std::isdigit(static_cast<unsigned char>(frame[0])) ||
      !std::isdigit(static_cast<unsigned char>(frame[2]))) {
    return bad();
  }
  serial.dataBits = frame[0] - '0';
  serial.stopBits = frame[2] - '0';
  if (Problem p = ParseParity(frame.substr(1, 1), serial.parity)) return *p;
  if (!flow.empty()) {
    if (Problem p = ParseFlow(flow, serial.flow)) return *p;
  }
  if (Problem p = CheckSerial(serial)) return *p;
  return serial;
}

std::variant<LineSpec, std::string> ParseLineSpec(std::string_view text) {
  LineSpec spec;
  const bool rfc2217 = text.starts_with("rfc2217:");
  if (text.starts_with("tcp:") || rfc2217) {
    const std::string_view scheme = rfc2217 ? "rfc2217" : "tcp";
    const std::string_view rest = text.substr(scheme.size() + 1);
    const std::size_t colon = rest.rfind(':');
    int port = 0;
    if (colon == std::string_view::npos || colon == 0 || !ParseInt(rest.substr(colon + 1), port) || port < 1 ||
        port > 65535) {
      return "line \"" + std::string(text) + "\" is not of the form " + std::string(scheme) +
             ":HOST:PORT with a port from 1 to 65535";
    }
    spec.kind = rfc2217 ? LineKind::kRfc2217 : LineKind::kTcp;
    spec.host = std::string(rest.substr(0, colon));
    if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']') {
      spec.host = spec.host.substr(1, spec.host.size() - 2);  // [::1]
    }
    spec.port = std::string(rest.substr(colon + 1));
    return spec;
  }
  if (text.starts_with("file:")) {
    if (text.size() == 5) return std::string("line \"file:\" names no file");
    spec.kind = LineKind::kFile;
    spec.path = std::string(text.substr(5));
    return spec;
  }
  if (text.starts_with("/")) {
    spec.kind = LineKind::kSerial;
    spec.path = std::string(text);
    return spec;
  }
  return "line \"" + std::string(text) + "\" is neither a serial device (/dev/...), tcp:HOST:PORT nor file:PATH";
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
  }
  if (shift > 0) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    default:
      return std::nullopt;
  }
  text.remove_suffix(1);
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  constexpr std::int64_t kYear = 366 * 86400;
  if (ec != std::errc() || ptr != end || text.front() == '+' || value <= 0 || value > kYear / unit) return std::nullopt;
  return value * unit;
}

std::string DescribeDuration(std::int64_t seconds) {
  if (seconds > 0 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds > 0 && seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

Problem CheckConfigValue(std::string_view key, std::string_view value) {
  if (value.find('\0') == std::string_view::npos) return std::nullopt;
  return "the value of " + std::string(key) + " holds a NUL byte";
}

const char* FlowName(Flow flow) {
  switch (flow) {
    case Flow::kRtsCts:
      return "rtscts";
    case Flow::kXonXoff:
      return "xonxoff";
    case Flow::kNone:
      break;
  }
  return "none";
}

char ParityLetter(Parity parity) { return parity == Parity::kEven ? 'E' : parity == Parity::kOdd ? 'O' : 'N'; }

std::string Describe(const SerialSettings& serial) {
  return std::to_string(serial.baud) + "," + std::to_string(serial.dataBits) + ParityLetter(serial.parity) +
         std::to_string(serial.stopBits) + "," + FlowName(serial.flow);
}

std::string DefaultSite() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string site(name);
  site = site.substr(0, site.find('.'));
  return CheckSite(site) ? "localhost" : site;
}

Problem CheckSite(std::string_view site) {
  const auto isAlnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  bool good = !site.empty() && site.size() <= 63 && isAlnum(site.front());
  for (const char c : site) good = good && (isAlnum(c) || c == '.' || c == '-' || c == '_');
  if (good) return std::nullopt;
  return "a site is 1 to 63 letters, digits, '.', '-' or '_', starting with a letter or a digit, not \"" +
         std::string(site) + "\"";
}

}  // namespace settings
