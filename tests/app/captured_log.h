// A host log whose lines a test can read back: its copy goes to a temporary file.
#ifndef CENTRALA_TESTS_APP_CAPTURED_LOG_H
#define CENTRALA_TESTS_APP_CAPTURED_LOG_H

#include <cstdio>
#include <string>

#include "base/log.h"

namespace fakes {

struct CapturedLog {
  CapturedLog() : file(std::tmpfile()), log(false, file) {}
  ~CapturedLog() { std::fclose(file); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Everything logged so far.
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, got);
    return text;
  }

  std::FILE* file;
  logging::Log log;
};

}  // namespace fakes

#endif
