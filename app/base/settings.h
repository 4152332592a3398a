// What centrala run is told: the line, its serial settings and the rest of the run's options, and
// their checks. A setting the host cannot honour is refused with a message that names it; nothing
// is ever replaced by a nearby value.
#ifndef CENTRALA_APP_BASE_SETTINGS_H
#define CENTRALA_APP_BASE_SETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace settings {

enum class Parity { kNone, kEven, kOdd };
enum class Flow { kNone, kRtsCts, kXonXoff };

struct SerialSettings {
  int baud = 9600;           // bits per second, one of the standard rates
  int dataBits = 8;          // 7 or 8
  Parity parity = Parity::kNone;
  int stopBits = 1;          // 1 or 2
  Flow flow = Flow::kNone;
};

// The rates a serial port on Linux sets exactly; anything else is refused, never rounded.
inline constexpr std::array<int, 11> kBaudRates = {300,   600,   1200,  2400,   4800,  9600,
                                                   19200, 38400, 57600, 115200, 230400};

enum class LineKind { kSerial, kTcp, kFile, kRfc2217 };

struct LineSpec {
  LineKind kind = LineKind::kSerial;
  std::string path;   // serial device or replayed file
  std::string host;   // tcp: and rfc2217: host name or address
  std::string port;   // tcp: and rfc2217: port number as given
};

// A check's verdict: empty when the value is good, else the message for the operator.
using Problem = std::optional<std::string>;

// "9600,8N1", "19200,7E2,rtscts": baud, then data bits, parity (N, E, O) and stop bits, then an
// optional flow control (none, rtscts, xonxoff).
std::variant<SerialSettings, std::string> ParseSerialSpec(std::string_view text);

// "/dev/ttyUSB0" (anything starting with '/'), "tcp:HOST:PORT", "file:PATH", "rfc2217:HOST:PORT" (a
// converter in telnet mode whose serial port the host sets up).
std::variant<LineSpec, std::string> ParseLineSpec(std::string_view text);

// The separate options, one at a time.
Problem ParseParity(std::string_view text, Parity& parity);
Problem ParseFlow(std::string_view text, Flow& flow);
Problem CheckSerial(const SerialSettings& serial);

// A value the configuration file gives under key ("run.line"). A NUL byte is refused: every path or
// name made of the value would end at it, so the host would open something else than was written.
Problem CheckConfigValue(std::string_view key, std::string_view value);

// A size in bytes: digits, then nothing (bytes) or K, M or G (KiB, MiB, GiB).
std::optional<std::uint64_t> ParseSize(std::string_view text);

// A length of time in whole seconds: digits, then s, m or h ("90s", "30m", "4h"); more than zero,
// at most a year.
std::optional<std::int64_t> ParseDuration(std::string_view text);
// Seconds in the same form, in the largest unit that divides them: 5400 is "90m", 7200 "2h".
std::string DescribeDuration(std::int64_t seconds);

std::string Describe(const SerialSettings& serial);  // "9600,8N1,none"
const char* FlowName(Flow flow);
char ParityLetter(Parity parity);  // 'N', 'E' or 'O'


enum class Mode { kRecords, kCommands };

struct RunSettings {
  std::string line;                  // as given; parsed into lineSpec
  LineSpec lineSpec;
  SerialSettings serial;
  Mode mode = Mode::kRecords;
  std::string database;              // absolute once resolved
  std::string workdir = ".";         // absolute once resolved
  int waitMs = 1000;                 // ReadByte's wait on a quiet line
  int busyTimeoutMs = 200;           // how long StoreCall waits for a locked database: then the module queues the call
  int journalMaxMiB = 256;           // unworked journal beyond which the line is not read; 0: no bound
  std::uint64_t badMaxBytes = std::uint64_t{100} << 20;  // PACKET.BAD's bound, then the log only; 0: none
  int retryLimit = 3;                // answer timeouts that still get a retry
  int answerTimeoutSeconds = 30;     // seconds the exchange has to answer a request
  std::string signonFile;            // path only: the host never reads the text
  std::string module;                // path of libcentrala.so
  std::string capture;               // file that receives every byte read, appended
  std::string logFile;               // a copy of the log, appended
  std::optional<int> stopAfterIdleSeconds;
  std::string site;                  // the exchange's site, carried by every call and request
  std::optional<std::int64_t> silenceAlarmSeconds;  // warn once the line has sent nothing this long; none: never
  std::string metricsFile;           // the metrics in Prometheus's text format, replaced; empty: none
};

// The site when none is given: the machine's host name up to its first dot ("localhost" when it
// has none).
std::string DefaultSite();

// A site is a short name: 1 to 63 of A-Z, a-z, 0-9, ".", "-" and "_", starting with a letter or a
// digit, so that it reads the same in a report, a file name and a systemd instance.
Problem CheckSite(std::string_view site);

}  // namespace settings

#endif
