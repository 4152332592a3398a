// A connector for the line tests: hands out prepared descriptors, then fails as a peer that is not
// there does, and counts the attempts.
#ifndef CENTRALA_TESTS_APP_LINE_SCRIPTED_CONNECTOR_H
#define CENTRALA_TESTS_APP_LINE_SCRIPTED_CONNECTOR_H

#include <deque>
#include <string>
#include <utility>

#include "line/line.h"

namespace linetest {

class ScriptedConnector final : public line::Connector {
 public:
  ScriptedConnector(std::deque<int>* fds, std::string name, int* opens = nullptr)
      : fds_(fds), name_(std::move(name)), opens_(opens) {}
  app::Result<line::Opened> Open() override {
    if (opens_ != nullptr) ++*opens_;
    if (fds_->empty()) return app::Failure::Unavailable("refused");
    const int fd = fds_->front();
    fds_->pop_front();
    return line::Opened{fd, false};
  }
  std::string Name() const override { return name_; }

 private:
  std::deque<int>* fds_;
  std::string name_;
  int* opens_;
};

}  // namespace linetest

#endif
