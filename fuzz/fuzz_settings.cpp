// Arbitrary texts into the host's parsing of its line and serial settings (settings.h): the same
// text as a line spec, as serial settings, as a parity and as a flow control. The parsers only
// return values or messages; they touch no file and never exit.
//
// Checked: an accepted line spec gives back the text it came from; accepted serial settings pass
// CheckSerial and read back the same from Describe; a refusal always has a message.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/settings.h"

namespace {

bool Same(const settings::SerialSettings& a, const settings::SerialSettings& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits &&
         a.flow == b.flow;
}

void CheckLineSpec(std::string_view text) {
  const auto parsed = settings::ParseLineSpec(text);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    if (problem->empty()) abort();
    return;
  }
  const settings::LineSpec& spec = std::get<settings::LineSpec>(parsed);
  switch (spec.kind) {
    case settings::LineKind::kTcp:
    case settings::LineKind::kRfc2217: {
      // Digits only (leading zeros are allowed), naming a port from 1 to 65535.
      if (spec.port.empty() || spec.port.find_first_not_of("0123456789") != std::string::npos) abort();
      errno = 0;
      const long port = std::strtol(spec.port.c_str(), nullptr, 10);
      if (errno != 0 || port < 1 || port > 65535) abort();
      const std::string scheme = spec.kind == settings::LineKind::kTcp ? "tcp:" : "rfc2217:";
      const std::string plain = scheme + spec.host + ":" + spec.port;
      const std::string bracketed = scheme + "[" + spec.host + "]:" + spec.port;
      if (text != plain && text != bracketed) abort();
      break;
    }
    case settings::LineKind::kFile:
      if (spec.path.empty() || text != "file:" + spec.path) abort();
      break;
    case settings::LineKind::kSerial:
      if (spec.path.empty() || spec.path[0] != '/' || text != spec.path) abort();
      break;
  }
}

void CheckSerialSpec(std::string_view text) {
  const auto parsed = settings::ParseSerialSpec(text);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    if (problem->empty()) abort();
    return;
  }
  const settings::SerialSettings& serial = std::get<settings::SerialSettings>(parsed);
  if (settings::CheckSerial(serial)) abort();
  const auto again = settings::ParseSerialSpec(settings::Describe(serial));
  const auto* back = std::get_if<settings::SerialSettings>(&again);
  if (back == nullptr || !Same(*back, serial)) abort();
}

void CheckSeparateOptions(std::string_view text) {
  settings::Parity parity = settings::Parity::kNone;
  if (const auto problem = settings::ParseParity(text, parity); problem && problem->empty()) abort();
  settings::Flow flow = settings::Flow::kNone;
  if (const auto problem = settings::ParseFlow(text, flow); problem) {
    if (problem->empty()) abort();
  } else if (text.size() != std::string_view(settings::FlowName(flow)).size()) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLineSpec(text);
  CheckSerialSpec(text);
  CheckSeparateOptions(text);
  return 0;
}
