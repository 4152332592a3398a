// --capture FILE: every byte received from the line, appended as it arrives, so a site keeps what
// its exchange sent and can replay it later with --line file:FILE.
#ifndef CENTRALA_APP_LINE_CAPTURE_H
#define CENTRALA_APP_LINE_CAPTURE_H

#include <cstddef>
#include <string>

#include "base/failure.h"

namespace logging {
class Log;
}

namespace line {

class Capture {
 public:
  Capture() = default;
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens (creates) the file for appending; 74 when it cannot ("capture PATH: ...").
  app::Outcome Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends the bytes; a failure is logged once and the capture stops, the line goes on.
  void Append(const unsigned char* bytes, std::size_t count, logging::Log& log);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace line

#endif
