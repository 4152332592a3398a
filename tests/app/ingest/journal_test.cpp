// The line's journal on the disk: bytes read back in order across segments and gaps, finished
// segments dropped, torn tails cut back, and files that are not ours refused by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/disk.h"
#include "base/log.h"
#include "captured_log.h"
#include "fakes/temp_dir.h"
#include "ingest/journal.h"

namespace {

namespace fs = std::filesystem;

using fakes::CapturedLog;

std::string ReadAll(journal::Journal& j, std::uint64_t from) {
  std::string bytes;
  unsigned char chunk[7000];
  while (std::size_t got = j.Read(from, chunk, sizeof chunk, j.DurableEnd())) {
    bytes.append(reinterpret_cast<const char*>(chunk), got);
  }
  return bytes;
}

// The journal, or null and *error.
std::unique_ptr<journal::Journal> Open(CapturedLog& log, std::string* error, std::uint64_t id = 0,
                                       std::uint64_t beginIfEmpty = 0) {
  app::Result<std::unique_ptr<journal::Journal>> opened =
      journal::Journal::Open(journal::kDirectory, id, beginIfEmpty, log.log);
  if (!opened) {
    *error = opened.failure().message;
    return nullptr;
  }
  return std::move(*opened);
}

void Append(journal::Journal& j, const std::string& bytes) {
  const app::Outcome appended = j.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ASSERT_FALSE(appended) << appended->message;
  const app::Outcome synced = j.Sync();
  ASSERT_FALSE(synced) << synced->message;
}

TEST(Journal, GivesBackEveryByteInOrderAcrossSegmentsAndDropsFinishedOnes) {
  fakes::TempDir dir;
  CapturedLog log;
  std::string error;
  auto j = Open(log, &error);
  ASSERT_TRUE(j) << error;
  std::string written;
  for (int i = 0; written.size() < journal::kSegmentBytes + 100000; ++i) {
    std::string frame(60000 + i % 7, static_cast<char>('a' + i % 26));
    Append(*j, frame);
    written += frame;
  }
  EXPECT_EQ(j->DurableEnd(), written.size());
  EXPECT_EQ(ReadAll(*j, 0), written);
  EXPECT_EQ(ReadAll(*j, 123457), written.substr(123457)) << "reading starts anywhere";
  const std::uint64_t id = j->id();
  j->DropBefore(j->DurableEnd());
  EXPECT_GT(j->Begin(), 0u) << "the finished first segment is gone";
  j.reset();
  j = Open(log, &error, id);
  ASSERT_TRUE(j) << error;
  EXPECT_EQ(j->id(), id);
  EXPECT_EQ(j->DurableEnd(), written.size()) << "positions go on where they were";
  EXPECT_EQ(ReadAll(*j, 0), written.substr(j->Begin())) << "a dropped position moves on to the next kept byte";
}

// A finished segment whose removal fails stays on the disk; the journal opens with it next time,
// and its bytes are before the finished position, so nothing is handed out again.
TEST(Journal, OpensAgainWhenTheRemovalOfAFinishedSegmentFailed) {
  fakes::TempDir dir;
  CapturedLog log;
  std::string error;
  auto j = Open(log, &error);
  ASSERT_TRUE(j) << error;
  while (j->DurableEnd() < journal::kSegmentBytes + 100000) Append(*j, std::string(60000, 'x'));
  const std::uint64_t id = j->id();
  const std::uint64_t end = j->DurableEnd();
  disk::FailNthOperation(1);
  j->DropBefore(end);
  EXPECT_TRUE(disk::FaultFired());
  disk::FailNthOperation(0);
  j.reset();
  j = Open(log, &error, id, end);
  ASSERT_TRUE(j) << error;
  EXPECT_EQ(j->Begin(), 0u) << "the segment is still there";
  EXPECT_EQ(j->DurableEnd(), end);
  j->DropBefore(end);
  EXPECT_GT(j->Begin(), 0u) << "and removed at the next drop";
}

TEST(Journal, CutsATornTailBackToTheLastWholeFrameAndSaysSo) {
  struct Tear {
    const char* name;
    std::uintmax_t cut;   // bytes removed from the end of the file
    std::string garbage;  // then appended
  };
  for (const Tear& tear : {Tear{"half a frame", 3, ""}, Tear{"half a header", 13, ""},
                           Tear{"zeros after the frames", 0, std::string(40, '\0')},
                           Tear{"a frame with a wrong checksum", 0, std::string("\x05\0\0\0\x01\x02\x03\x04hello", 13)}}) {
    SCOPED_TRACE(tear.name);
    fakes::TempDir dir;
    CapturedLog log;
    std::string error;
    auto j = Open(log, &error);
    ASSERT_TRUE(j) << error;
    Append(*j, "first line\r\n");
    Append(*j, "second line\r\n");
    j.reset();
    const fs::path segment = fs::path(journal::kDirectory) / journal::SegmentName(0);
    fs::resize_file(segment, fs::file_size(segment) - tear.cut);
    std::ofstream(segment, std::ios::app | std::ios::binary) << tear.garbage;
    j = Open(log, &error);
    ASSERT_TRUE(j) << error;
    const std::string whole = tear.cut == 0 ? "first line\r\nsecond line\r\n" : "first line\r\n";
    EXPECT_EQ(ReadAll(*j, 0), whole);
    EXPECT_NE(log.Text().find("cut back a torn tail"), std::string::npos) << log.Text();
    Append(*j, "third\r\n");
    EXPECT_EQ(ReadAll(*j, 0), whole + "third\r\n") << "appending goes on after the cut";
  }
}

TEST(Journal, RefusesAFileThatIsNotOursByName) {
  struct Stranger {
    const char* name;
    std::string file;
    std::string content;
    const char* says;
  };
  for (const Stranger& s : {Stranger{"unknown name", "notes.txt", "x", "notes.txt is not a file of the line's journal"},
                            Stranger{"not a segment", "0000000000001000.seg", std::string(64, 'x'),
                                     "0000000000001000.seg is not a journal segment"}}) {
    SCOPED_TRACE(s.name);
    fakes::TempDir dir;
    CapturedLog log;
    fs::create_directory(journal::kDirectory);
    std::ofstream(fs::path(journal::kDirectory) / s.file) << s.content;
    std::string error;
    EXPECT_FALSE(Open(log, &error));
    EXPECT_NE(error.find(s.says), std::string::npos) << error;
  }
}

TEST(Journal, RefusesASegmentOfAnotherJournal) {
  fakes::TempDir dir;
  CapturedLog log;
  std::string error;
  auto j = Open(log, &error);
  ASSERT_TRUE(j) << error;
  const std::uint64_t id = j->id();
  j.reset();
  EXPECT_FALSE(Open(log, &error, id + 1));
  EXPECT_NE(error.find("belongs to another journal"), std::string::npos) << error;
}

}  // namespace
