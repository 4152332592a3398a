// The reader that takes the line into the journal, when the journal cannot take the bytes (a full
// disk, made real here with RLIMIT_FSIZE) or holds too many unworked ones: a TCP line is no longer
// read, so its peer keeps what it has not sent; a serial line is read into memory and journaled
// once the disk takes it again; a stop never reads what it cannot keep, and counts what it loses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "fakes/temp_dir.h"
#include "host/host_context.h"
#include "ingest/journaled_line.h"
#include "line/line_clock.h"

namespace {

using namespace std::chrono_literals;

// A line that gives its bytes in chunks, one chunk per ReadSome, and keeps what is not read.
class ChunkedLine final : public line::Line {
 public:
  explicit ChunkedLine(int chunks, std::size_t size) {
    for (int i = 0; i < chunks; ++i) chunks_.emplace_back(size, static_cast<char>('a' + i % 26));
  }
  std::int32_t ReadByte(unsigned char& byte, int waitMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (chunks_.empty()) {
      changed_.wait_for(lock, std::chrono::milliseconds(waitMs));
      return CENTRALA_READ_QUIET;
    }
    byte = static_cast<unsigned char>(chunks_.front()[at_++]);
    chunkEnded_ = at_ == chunks_.front().size();
    if (chunkEnded_) {
      chunks_.pop_front();
      at_ = 0;
    }
    return CENTRALA_READ_BYTE;
  }
  std::int32_t Write(const unsigned char*, std::int32_t) override { return -1; }
  std::size_t Pending() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return chunks_.empty() || chunkEnded_ ? 0 : chunks_.front().size() - at_;
  }
  std::size_t Left() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t left = 0;
    for (const auto& chunk : chunks_) left += chunk.size();
    return left - at_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t at_ = 0;
  bool chunkEnded_ = false;  // the last byte read ended a chunk: the next comes with the next read
};

// Writes past this size fail with EFBIG, as they would on a full disk, while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    Set(bytes);
  }
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  void Set(rlim_t bytes) {
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  rlimit before_{};
  void (*previous_)(int) = SIG_DFL;
};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds longest = 20s) {
  const auto until = std::chrono::steady_clock::now() + longest;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The log in memory: the file size limit would stop a log file too.
struct MemoryLog {
  MemoryLog() : file(::open_memstream(&buffer, &size)), log(false, file) {}
  ~MemoryLog() {
    std::fclose(file);
    std::free(buffer);
  }
  std::string Text() {
    ::flockfile(file);
    std::fflush(file);
    std::string text(buffer, size);
    ::funlockfile(file);
    return text;
  }
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file;
  logging::Log log;
};

struct Reader {
  explicit Reader(journal::ReadingRules rules, int chunks = 10) {
    app::Result<journal::OpenedJournal> result = journal::OpenJournal(journal::kDirectory, captured.log);
    EXPECT_TRUE(result) << result.failure().message;
    if (result) opened = std::move(*result);
    auto chunked = std::make_unique<ChunkedLine>(chunks, 100);
    source = chunked.get();
    line = std::make_unique<journal::JournaledLine>(std::move(chunked), false, *opened.journal, *opened.recovery, clock,
                                                 captured.log, rules);
  }
  bool Logged(const std::string& words) { return captured.Text().find(words) != std::string::npos; }

  MemoryLog captured;
  line::SystemLineClock clock;
  journal::OpenedJournal opened;
  ChunkedLine* source = nullptr;
  std::unique_ptr<journal::JournaledLine> line;
};

constexpr rlim_t kSegmentHeader = 32;  // a fresh segment's size: its first frame does not fit

TEST(JournalReader, WhenTheJournalFailsATcpLineIsNoLongerReadAndAStopReadsNothingMore) {
  fakes::TempDir dir;
  Reader reader({.losesWhatIsNotRead = false});
  FileSizeLimit full(kSegmentHeader);
  reader.line->StartReading();
  ASSERT_TRUE(WaitFor([&] { return reader.Logged("the line is not read until the journal can be written"); }))
      << reader.captured.Text();
  reader.line->EndReading();
  full.Lift();
  EXPECT_EQ(reader.source->Left(), 900u) << "the peer keeps what was not read";
  EXPECT_EQ(reader.line->LostBytes(), 100u) << "the one read, counted";
  EXPECT_TRUE(reader.Logged("100 bytes read from the line are lost")) << reader.captured.Text();
}

TEST(JournalReader, WhenTheJournalFailsASerialLineIsReadIntoMemoryAndJournaledOnceItCanBe) {
  fakes::TempDir dir;
  Reader reader({.losesWhatIsNotRead = true});
  FileSizeLimit full(kSegmentHeader);
  reader.line->StartReading();
  ASSERT_TRUE(WaitFor([&] { return reader.source->Left() == 0; })) << "read on while the journal fails";
  EXPECT_EQ(reader.opened.journal->End(), 0u);
  full.Lift();
  ASSERT_TRUE(WaitFor([&] { return reader.opened.journal->DurableEnd() == 1000; })) << reader.captured.Text();
  reader.line->EndReading();
  EXPECT_EQ(reader.line->LostBytes(), 0u);
  EXPECT_TRUE(reader.Logged("journal: written again")) << reader.captured.Text();
}

TEST(JournalReader, StopsReadingWhileMoreThanTheJournalMaxIsUnworked) {
  fakes::TempDir dir;
  Reader reader({.journalMax = 150});
  reader.line->StartReading();
  ASSERT_TRUE(WaitFor([&] { return reader.Logged("more than --journal-max 150"); })) << reader.captured.Text();
  reader.line->EndReading();
  EXPECT_EQ(reader.opened.journal->End(), 200u) << "read until the bound was passed";
  EXPECT_EQ(reader.source->Left(), 800u);
  EXPECT_EQ(reader.line->LostBytes(), 0u);
}

}  // namespace
