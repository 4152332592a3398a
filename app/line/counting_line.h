// A line that counts the bytes its source delivers, so that the collector can tell when the
// exchange last sent one without reading a clock for every byte: the count is read once a pass,
// and a count that moved means bytes came since the last look.
#ifndef CENTRALA_APP_LINE_COUNTING_LINE_H
#define CENTRALA_APP_LINE_COUNTING_LINE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "line/line.h"

namespace line {

class CountingLine final : public Line {
 public:
  explicit CountingLine(std::unique_ptr<Line> source) : source_(std::move(source)) {}

  std::int32_t ReadByte(unsigned char& byte, int waitMs) override;
  std::int32_t Write(const unsigned char* bytes, std::int32_t count) override { return source_->Write(bytes, count); }
  std::size_t Pending() const override { return source_->Pending(); }
  void ReadSparingly() override {
    Line::ReadSparingly();
    source_->ReadSparingly();
  }

  // Bytes delivered so far; any thread may ask.
  std::uint64_t Received() const { return received_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<Line> source_;
  std::atomic<std::uint64_t> received_{0};  // written by the one thread that reads the line
};

}  // namespace line

#endif
