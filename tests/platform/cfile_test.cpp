#include "platform/cfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace {

using fakes::ReadFile;
using fakes::WriteFile;

class CFileTest : public testing::Test {
 protected:
  void TearDown() override { platform::FailNthFileOperation(0); }
  fakes::TempDir dir_;
};

TEST_F(CFileTest, OpenFlagsKeepOrEmptyAnExistingFile) {
  WriteFile("kept", "abc");
  WriteFile("emptied", "abc");
  CFile file;
  ASSERT_NE(file.Open("kept", 0x3042), 0);
  file.Close();
  ASSERT_NE(file.Open("emptied", 0x1042), 0);
  file.Close();
  ASSERT_NE(file.Open("created", 0x3042), 0);
  file.Close();
  EXPECT_EQ(ReadFile("kept"), "abc");
  EXPECT_EQ(ReadFile("emptied"), "");
  EXPECT_TRUE(CFile::Exists("created"));
}

// What is planted under a file's name is neither followed, nor waited on, nor read as a file, with
// every open mode: the file a link points at stays as it was.
TEST_F(CFileTest, OpensOnlyARegularFileAndNeverFollowsALinkOrBlocks) {
  WriteFile("canary", "canary");
  ::symlink("canary", "link");
  ::mkfifo("fifo", 0600);
  ::mkdir("directory", 0700);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {{"link", ELOOP}, {"fifo", EINVAL}, {"directory", EISDIR}};
  const unsigned modes[] = {CFile::modeRead, CFile::modeWrite, CFile::modeReadWrite,
                            CFile::modeCreate | CFile::modeWrite,
                            CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite};
  for (const Case& c : cases) {
    for (const unsigned mode : modes) {
      SCOPED_TRACE(std::string(c.name) + " opened with " + std::to_string(mode));
      CFile file;
      errno = 0;
      EXPECT_EQ(file.Open(c.name, mode), 0);
      EXPECT_FALSE(file.IsOpen());
      // A FIFO with no reader refuses a writer at once (ENXIO); with one, the check does (EINVAL).
      const bool fifoForWriting = c.error == EINVAL && (mode & 0x3) != CFile::modeRead;
      EXPECT_EQ(errno, fifoForWriting && errno == ENXIO ? ENXIO : c.error);
    }
  }
  EXPECT_EQ(ReadFile("canary"), "canary");
}

TEST_F(CFileTest, ReadGivesTheCountReadAndAppendGoesToTheEnd) {
  WriteFile("f", "0123456789");
  CFile file;
  ASSERT_NE(file.Open("f", 0x3042), 0);
  char buffer[64] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Read(buffer, 64), 6u);
  EXPECT_EQ(file.Read(buffer, 64), 0u);
  EXPECT_EQ(file.SeekToEnd(), 10);
  file.Write("xy", 2);
  file.Flush();
  file.Close();
  EXPECT_EQ(ReadFile("f"), "0123456789xy");
}

TEST_F(CFileTest, FailuresArriveAsExceptions) {
  EXPECT_THROW(CFile::Remove("missing"), CFileException);
  EXPECT_THROW(CFile::Rename("missing", "other"), CFileException);
  CFile file;
  EXPECT_EQ(file.Open("no-such-dir/f", 0x3042), 0);
  WriteFile("f", "");
  ASSERT_NE(file.Open("f", CFile::modeRead), 0);
  EXPECT_THROW(file.Write("x", 1), CFileException);  // opened for reading only
}

TEST_F(CFileTest, RenameReplacesTheTargetAndRemoveDeletes) {
  WriteFile("old", "new contents");
  WriteFile("target", "old contents");
  CFile::Rename("old", "target");
  EXPECT_EQ(ReadFile("target"), "new contents");
  EXPECT_FALSE(CFile::Exists("old"));
  CFile::Remove("target");
  EXPECT_FALSE(CFile::Exists("target"));
}

TEST_F(CFileTest, TheNthOperationFailsWhenArmed) {
  CFile file;
  ASSERT_NE(file.Open("f", 0x3042), 0);
  platform::FailNthFileOperation(2);
  file.SeekToEnd();  // the first operation passes
  EXPECT_FALSE(platform::FileFaultFired());
  EXPECT_THROW(file.Write("abcd", 4), CFileException);
  EXPECT_TRUE(platform::FileFaultFired());
  file.Write("ef", 2);  // the fault fires once
  file.Close();
  EXPECT_EQ(ReadFile("f"), "abef");  // the failed write got half of its bytes out
  platform::FailNthFileOperation(1);
  EXPECT_EQ(file.Open("f", 0x3042), 0);
}

struct Observed {
  platform::FileOperation what;
  const CFile* file;
  std::string name;
  bool injected;
  bool operator==(const Observed&) const = default;
};

void Record(platform::FileOperation what, const CFile* file, const char* name, bool injected, void* context) {
  auto& seen = *static_cast<std::vector<Observed>*>(context);
  seen.push_back({what, file, name != nullptr ? name : "", injected});
}

TEST_F(CFileTest, TheObserverSeesEveryOperationInOrderAndWhichOneTheFaultFails) {
  using platform::FileOperation;
  std::vector<Observed> seen;
  platform::ObserveFileOperations(&Record, &seen);
  platform::FailNthFileOperation(4);
  CFile file;
  ASSERT_NE(file.Open("a", 0x3042), 0);
  file.Write("xy", 2);
  file.Seek(0, CFile::begin);
  EXPECT_THROW(file.Flush(), CFileException);
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 2u);
  file.SetLength(1);
  file.Close();
  CFile::Rename("a", "b");
  CFile::FlushDirectoryOf("b");
  CFile::Remove("b");
  EXPECT_FALSE(CFile::Exists("b"));  // not a disk operation of the countdown
  platform::ObserveFileOperations(nullptr, nullptr);
  CFile::FlushDirectoryOf("b");
  const std::vector<Observed> expected = {
      {FileOperation::open, &file, "a", false},       {FileOperation::write, &file, "", false},
      {FileOperation::seek, &file, "", false},        {FileOperation::flush, &file, "", true},
      {FileOperation::read, &file, "", false},        {FileOperation::setLength, &file, "", false},
      {FileOperation::rename, nullptr, "a", false},   {FileOperation::flushDirectory, nullptr, "b", false},
      {FileOperation::remove, nullptr, "b", false},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
