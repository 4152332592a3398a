#include "callrecords/record_files.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "host/results.h"
#include "platform/cfile.h"

namespace {

using callrecords::CallRecordBuffer;
using callrecords::TakeQueuedRecord;
using fakes::FileExists;
using fakes::ReadFile;
using fakes::WriteFile;

// A slot that names itself: its line starts with the tag, its resendCount is n.
CallRecordBuffer Slot(char tag, int n = 0) { return fakes::CallBuffer(std::string(60, tag), n); }
std::string SlotBytes(char tag, int n = 0) { return fakes::BufferBytes(Slot(tag, n)); }

class RecordFiles : public testing::Test {
 protected:
  void TearDown() override { platform::FailNthFileOperation(0); }
  fakes::TempDir dir_;
};

TEST_F(RecordFiles, TakeFromNoListCreatesItEmpty) {
  CallRecordBuffer buffer{};
  EXPECT_EQ(TakeQueuedRecord(buffer), host::Result::kNotDone);
  EXPECT_TRUE(FileExists("PACKET.LST"));
  EXPECT_EQ(ReadFile("PACKET.LST"), "");
  EXPECT_FALSE(FileExists("PACKET.TMP"));
}

TEST_F(RecordFiles, TakingTheOnlySlotLeavesAnEmptyList) {
  WriteFile("PACKET.LST", SlotBytes('A', 2));
  CallRecordBuffer buffer{};
  ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
  EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('A', 2));
  EXPECT_TRUE(FileExists("PACKET.LST"));
  EXPECT_EQ(ReadFile("PACKET.LST"), "");
  EXPECT_FALSE(FileExists("PACKET.TMP"));
}

TEST_F(RecordFiles, ListIsFirstInFirstOut) {
  WriteFile("PACKET.LST", SlotBytes('1') + SlotBytes('2') + SlotBytes('3'));
  CallRecordBuffer buffer{};
  ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
  EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('1'));
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('2') + SlotBytes('3'));
  ++buffer.resendCount;
  callrecords::QueueRecord(buffer);
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('2') + SlotBytes('3') + SlotBytes('1', 1));
}

TEST_F(RecordFiles, TrailingPartOfASlotIsDroppedByATake) {
  for (const int slots : {1, 2, 3}) {
    for (const int rest : {1, 17, 63}) {
      std::string list;
      for (int i = 0; i < slots; ++i) list += SlotBytes(static_cast<char>('a' + i));
      WriteFile("PACKET.LST", list + std::string(static_cast<std::size_t>(rest), 'z'));
      CallRecordBuffer buffer{};
      ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
      EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('a'));
      EXPECT_EQ(ReadFile("PACKET.LST"), list.substr(64)) << slots << " slots and " << rest << " bytes";
    }
  }
}

// A take copies the rest of the list in blocks of many slots: lists that end on, just after and
// well past a block's end keep every whole slot in its order and drop only a partial trailing one.
TEST_F(RecordFiles, ALongListKeepsEveryWholeSlotInOrderAcrossCopyBlocks) {
  for (const int slots : {1024, 1025, 1026, 2049, 5000}) {
    for (const int rest : {0, 1, 63}) {
      std::string list;
      for (int i = 0; i < slots; ++i) list += SlotBytes(static_cast<char>('a' + i % 26), i);
      WriteFile("PACKET.LST", list + std::string(static_cast<std::size_t>(rest), 'z'));
      CallRecordBuffer buffer{};
      ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
      EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('a', 0));
      EXPECT_TRUE(ReadFile("PACKET.LST") == list.substr(64)) << slots << " slots and " << rest << " bytes";
    }
  }
}

TEST_F(RecordFiles, ListShorterThanASlotIsLeftAlone) {
  for (const std::size_t length : {1u, 32u, 63u}) {
    const std::string partial(length, 'q');
    WriteFile("PACKET.LST", partial);
    CallRecordBuffer buffer = Slot('B', 9);
    EXPECT_EQ(TakeQueuedRecord(buffer), host::Result::kNotDone);
    EXPECT_EQ(ReadFile("PACKET.LST"), partial);
    EXPECT_FALSE(FileExists("PACKET.TMP"));
  }
}

TEST_F(RecordFiles, StaleTemporaryListIsReplacedByTheNextTake) {
  WriteFile("PACKET.LST", SlotBytes('1') + SlotBytes('2'));
  WriteFile("PACKET.TMP", SlotBytes('x') + SlotBytes('y') + SlotBytes('z'));
  CallRecordBuffer buffer{};
  ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
  EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('1'));
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('2'));
  EXPECT_FALSE(FileExists("PACKET.TMP"));
}

TEST_F(RecordFiles, TemporaryListWithoutAListIsTheRetryList) {
  // What a stop between deleting the list and renaming its rewrite used to leave behind.
  WriteFile("PACKET.TMP", SlotBytes('1') + SlotBytes('2'));
  CallRecordBuffer buffer{};
  ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
  EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('1'));
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('2'));
  EXPECT_FALSE(FileExists("PACKET.TMP"));
}

TEST_F(RecordFiles, QueueCreatesTheListAndAppends) {
  callrecords::QueueRecord(Slot('A', 1));
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('A', 1));
  callrecords::QueueRecord(Slot('B', 3));
  EXPECT_EQ(ReadFile("PACKET.LST"), SlotBytes('A', 1) + SlotBytes('B', 3));
}

TEST_F(RecordFiles, SetAsideWritesSixtySixByteEntries) {
  callrecords::SetAsideRecord(callrecords::kBadDateFile, Slot('A'));
  callrecords::SetAsideRecord(callrecords::kBadDateFile, Slot('B', 2));
  const std::string bad = ReadFile("PACKET.BAD");
  ASSERT_EQ(bad.size(), 132u);
  EXPECT_EQ(bad.substr(64, 2), "\r\n");
  EXPECT_EQ(bad.substr(130, 2), "\r\n");
  EXPECT_EQ(bad, SlotBytes('A') + "\r\n" + SlotBytes('B', 2) + "\r\n");
  callrecords::SetAsideRecord(callrecords::kErrorFile, Slot('C', 3));
  EXPECT_EQ(ReadFile("PACKET.ERR"), SlotBytes('C', 3) + "\r\n");
  EXPECT_FALSE(FileExists("PACKET.LST"));
}

TEST_F(RecordFiles, ResendCountIsStoredLittleEndian) {
  callrecords::QueueRecord(Slot('A', 0x01020304));
  EXPECT_EQ(ReadFile("PACKET.LST").substr(60), std::string("\x04\x03\x02\x01", 4));
}

// For N = 1, 2, ... fail the Nth file operation of a take: either the front slot was handed over
// and the list holds the rest, or nothing was handed over and the list is whole.
TEST_F(RecordFiles, TakeKeepsEverySlotWhateverFileOperationFails) {
  const std::string whole = SlotBytes('1') + SlotBytes('2') + SlotBytes('3');
  for (long n = 1;; ++n) {
    std::filesystem::remove("PACKET.TMP");
    WriteFile("PACKET.LST", whole);
    CallRecordBuffer buffer{};
    platform::FailNthFileOperation(n);
    const host::Result result = TakeQueuedRecord(buffer);
    const bool fired = platform::FileFaultFired();
    platform::FailNthFileOperation(0);
    if (result == host::Result::kDone) {
      EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('1')) << "fault " << n;
      EXPECT_EQ(ReadFile("PACKET.LST"), whole.substr(64)) << "fault " << n;
    } else {
      EXPECT_EQ(ReadFile("PACKET.LST"), whole) << "fault " << n;
    }
    if (!fired) {
      EXPECT_EQ(result, host::Result::kDone);
      break;
    }
  }
}

// The same for appends: the file either gains the whole entry or stays as it was.
TEST_F(RecordFiles, AppendLeavesNoPartialEntryWhateverFileOperationFails) {
  const std::string list = SlotBytes('1') + SlotBytes('2');
  const std::string errors = SlotBytes('E', 3) + "\r\n";
  for (long n = 1;; ++n) {
    WriteFile("PACKET.LST", list);
    WriteFile("PACKET.ERR", errors);
    platform::FailNthFileOperation(n);
    callrecords::QueueRecord(Slot('3', 1));
    callrecords::SetAsideRecord(callrecords::kErrorFile, Slot('F', 3));
    const bool fired = platform::FileFaultFired();
    platform::FailNthFileOperation(0);
    const std::string newList = ReadFile("PACKET.LST");
    const std::string newErrors = ReadFile("PACKET.ERR");
    EXPECT_TRUE(newList == list || newList == list + SlotBytes('3', 1)) << "fault " << n;
    EXPECT_TRUE(newErrors == errors || newErrors == errors + SlotBytes('F', 3) + "\r\n") << "fault " << n;
    if (!fired) {
      EXPECT_EQ(newList, list + SlotBytes('3', 1));
      EXPECT_EQ(newErrors, errors + SlotBytes('F', 3) + "\r\n");
      break;
    }
  }
}

}  // namespace
