#include "callrecords/record_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
using platform::FileOperation;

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

// A take looks at the list's length before it opens anything: whatever stands under the name that
// is not a regular file of its own must still be refused, and a file it points at left alone.
TEST_F(RecordFiles, AListThatIsNoRegularFileOfItsOwnGivesNothing) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a list of two slots", [] { WriteFile("elsewhere", SlotBytes('A') + SlotBytes('B'));
                                             std::filesystem::create_symlink("elsewhere", "PACKET.LST"); }},
      {"a link to an empty file", [] { WriteFile("elsewhere", "");
                                       std::filesystem::create_symlink("elsewhere", "PACKET.LST"); }},
      {"a dangling link", [] { std::filesystem::create_symlink("elsewhere", "PACKET.LST"); }},
      {"a directory", [] { std::filesystem::create_directory("PACKET.LST"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("PACKET.LST");
    std::filesystem::remove_all("elsewhere");
    c.plant();
    const std::string before = ReadFile("elsewhere");
    CallRecordBuffer buffer = Slot('Z', 9);
    EXPECT_EQ(TakeQueuedRecord(buffer), host::Result::kNotDone);
    EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes('Z', 9));
    EXPECT_EQ(ReadFile("elsewhere"), before);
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

// Bytes after a file's last whole entry are what a crash in an append left: the next entry goes
// over them, so every entry stays where the readers look for it.
TEST_F(RecordFiles, AnAppendWritesOverWhatFollowsTheLastWholeEntry) {
  const std::string kept = SlotBytes('A', 1) + "\r\n";
  const std::string added = SlotBytes('N', 3) + "\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", added},
      {"one byte of an entry", "x", added},
      {"an entry but its CR LF", SlotBytes('x'), added},
      {"an entry but its LF", SlotBytes('x') + "\r", added},
      {"a whole entry", kept, kept + added},
      {"a whole entry and a slot's half", kept + std::string(32, 'x'), kept + added},
  };
  for (const char* file : {callrecords::kErrorFile, callrecords::kBadDateFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + ", " + c.name);
      WriteFile(file, c.before);
      ASSERT_TRUE(callrecords::SetAsideRecord(file, Slot('N', 3)));
      EXPECT_EQ(ReadFile(file), c.expected);
    }
  }
  // The list's own readers: a take after an append over a partial slot hands out every call.
  WriteFile("PACKET.LST", SlotBytes('A') + std::string(40, 'x'));
  ASSERT_TRUE(callrecords::QueueRecord(Slot('B')));
  for (const char tag : {'A', 'B'}) {
    CallRecordBuffer buffer{};
    ASSERT_EQ(TakeQueuedRecord(buffer), host::Result::kDone);
    EXPECT_EQ(fakes::BufferBytes(buffer), SlotBytes(tag));
  }
  EXPECT_EQ(ReadFile("PACKET.LST"), "");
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

// An append over a partial trailing slot, whatever file operation fails: the list gains the whole
// slot in the partial one's place, or is byte for byte as it was.
TEST_F(RecordFiles, AppendOverAPartialSlotLeavesTheListAsItWasWhateverFileOperationFails) {
  const std::string list = SlotBytes('1') + std::string(37, 'x');
  for (long n = 1;; ++n) {
    WriteFile("PACKET.LST", list);
    platform::FailNthFileOperation(n);
    const bool queued = callrecords::QueueRecord(Slot('2', 1));
    const bool fired = platform::FileFaultFired();
    platform::FailNthFileOperation(0);
    EXPECT_EQ(ReadFile("PACKET.LST"), queued ? SlotBytes('1') + SlotBytes('2', 1) : list) << "fault " << n;
    if (!fired) {
      EXPECT_TRUE(queued);
      break;
    }
  }
}

// The file operations of the record files in their order, as the platform's seam sees them.
class OperationTrace {
 public:
  struct Operation {
    FileOperation what;
    std::string name;       // the file it works on: named, or the one the CFile was opened as
    bool changesDirectory;  // a create, rename or removal
    bool failed;            // the armed fault failed it
  };

  OperationTrace() { platform::ObserveFileOperations(&Observe, this); }
  ~OperationTrace() { platform::ObserveFileOperations(nullptr, nullptr); }
  OperationTrace(const OperationTrace&) = delete;
  OperationTrace& operator=(const OperationTrace&) = delete;

  // Empty when every create, rename and removal is followed by a directory flush; else the last
  // change, which none follows.
  std::string UnflushedChange() {
    ResolveOpen();
    for (std::size_t i = operations_.size(); i-- > 0;) {
      if (operations_[i].what == FileOperation::flushDirectory && !operations_[i].failed) return "";
      if (operations_[i].changesDirectory) return Describe(i);
    }
    return "";
  }

  // Empty when every file renamed was flushed after it was opened and last written; else the first
  // rename of a file that was not.
  std::string RenameOfUnflushedFile() const {
    for (std::size_t r = 0; r < operations_.size(); ++r) {
      if (operations_[r].what != FileOperation::rename) continue;
      bool flushed = false;
      for (std::size_t i = r; i-- > 0;) {
        const Operation& op = operations_[i];
        if (op.name != operations_[r].name) continue;
        if (op.what == FileOperation::flush && !op.failed) {
          flushed = true;
          break;
        }
        if (op.what == FileOperation::write || op.what == FileOperation::open) break;
      }
      if (!flushed) return Describe(r);
    }
    return "";
  }

 private:
  static void Observe(FileOperation what, const CFile* file, const char* name, bool injected, void* context) {
    auto& self = *static_cast<OperationTrace*>(context);
    self.ResolveOpen();
    Operation op{what, name != nullptr ? name : "", false, injected};
    if (what == FileOperation::open) {
      self.openedAs_[file] = op.name;
      if (!injected && !std::filesystem::exists(op.name)) self.openOfAbsentFile_ = self.operations_.size();
    } else if (file != nullptr) {
      op.name = self.openedAs_[file];
    }
    if (what == FileOperation::rename || what == FileOperation::remove) op.changesDirectory = !injected;
    self.operations_.push_back(op);
  }

  // An open of a file that was not there is a create if the file is there once it has returned
  // (an open that fails creates nothing); seen at the next operation.
  void ResolveOpen() {
    if (openOfAbsentFile_ == kNone) return;
    Operation& open = operations_[openOfAbsentFile_];
    open.changesDirectory = std::filesystem::exists(open.name);
    openOfAbsentFile_ = kNone;
  }

  std::string Describe(std::size_t at) const {
    static const char* const kNames[] = {"open", "read", "write", "seek", "setLength", "flush",
                                         "rename", "remove", "flushDirectory"};
    std::string text = "operation " + std::to_string(at + 1) + " of:";
    for (const Operation& op : operations_) {
      text += std::string(" ") + kNames[static_cast<int>(op.what)] + "(" + op.name + ")";
      if (op.changesDirectory) text += "*";
      if (op.failed) text += "!";
    }
    return text;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Operation> operations_;
  std::map<const CFile*, std::string> openedAs_;
  std::size_t openOfAbsentFile_ = kNone;
};

// Every path of the record files that creates, renames or removes a file, with the files it starts
// from, what it must report and the retry list it leaves.
struct DirectoryPath {
  const char* name;
  std::map<std::string, std::string> files;
  std::function<bool()> run;  // true when the operation reported what the path expects
  std::string list;
};

bool Takes(char tag) {
  CallRecordBuffer buffer{};
  return TakeQueuedRecord(buffer) == host::Result::kDone && fakes::BufferBytes(buffer) == SlotBytes(tag);
}

const std::vector<DirectoryPath>& DirectoryPaths() {
  static const std::vector<DirectoryPath> paths = {
      {"first queue", {}, [] { return callrecords::QueueRecord(Slot('A')); }, SlotBytes('A')},
      {"take from no list",
       {},
       [] {
         CallRecordBuffer buffer{};
         return TakeQueuedRecord(buffer) == host::Result::kNotDone;
       },
       ""},
      {"take of the only slot", {{"PACKET.LST", SlotBytes('A')}}, [] { return Takes('A'); }, ""},
      {"take of one of several",
       {{"PACKET.LST", SlotBytes('A') + SlotBytes('B') + SlotBytes('C')}},
       [] { return Takes('A'); },
       SlotBytes('B') + SlotBytes('C')},
      {"take beside a stale PACKET.TMP",
       {{"PACKET.LST", SlotBytes('A') + SlotBytes('B')}, {"PACKET.TMP", SlotBytes('x')}},
       [] { return Takes('A'); },
       SlotBytes('B')},
      {"take that finds PACKET.TMP without PACKET.LST",
       {{"PACKET.TMP", SlotBytes('A') + SlotBytes('B')}},
       [] { return Takes('A'); },
       SlotBytes('B')},
      {"queue that finds PACKET.TMP without PACKET.LST",
       {{"PACKET.TMP", SlotBytes('A') + SlotBytes('B')}},
       [] { return callrecords::QueueRecord(Slot('C')); },
       SlotBytes('A') + SlotBytes('B') + SlotBytes('C')},
      {"set aside creating PACKET.ERR",
       {{"PACKET.LST", SlotBytes('A')}},
       [] { return callrecords::SetAsideRecord(callrecords::kErrorFile, Slot('E', 3)); },
       SlotBytes('A')},
      {"set aside creating PACKET.BAD",
       {},
       [] { return callrecords::SetAsideRecord(callrecords::kBadDateFile, Slot('D')); },
       ""},
  };
  return paths;
}

// Under a power cut a file holds what its last flush put on the disk, and a create, rename or
// removal exists only once its directory has been flushed: each path flushes the directory after
// its last change, and a file before it is renamed into place.
TEST(RecordFileDirectory, EveryCreateRenameAndRemovalIsFlushedBeforeTheOperationReturns) {
  for (const DirectoryPath& path : DirectoryPaths()) {
    fakes::TempDir dir;
    for (const auto& [name, bytes] : path.files) WriteFile(name, bytes);
    bool reported;
    std::string unflushedChange;
    std::string renameOfUnflushedFile;
    {
      OperationTrace trace;
      reported = path.run();
      unflushedChange = trace.UnflushedChange();
      renameOfUnflushedFile = trace.RenameOfUnflushedFile();
    }
    EXPECT_TRUE(reported) << path.name;
    EXPECT_EQ(unflushedChange, "") << path.name;
    EXPECT_EQ(renameOfUnflushedFile, "") << path.name;
    EXPECT_EQ(ReadFile("PACKET.LST"), path.list) << path.name;
    EXPECT_FALSE(FileExists("PACKET.TMP")) << path.name;
  }
}

// A directory flush that fails, or any other fault on a path, may leave a change off the disk; the
// next append that reports the slot written must then flush the directory itself, or the slot goes
// with the list's name at the next power cut.
TEST(RecordFileDirectory, AnAppendAfterAnyFaultReportsOnlyWithTheDirectoryFlushed) {
  for (const DirectoryPath& path : DirectoryPaths()) {
    for (long n = 1;; ++n) {
      fakes::TempDir dir;
      for (const auto& [name, bytes] : path.files) WriteFile(name, bytes);
      bool queued;
      bool fired;
      std::string unflushedChange;
      std::string renameOfUnflushedFile;
      {
        OperationTrace trace;
        platform::FailNthFileOperation(n);
        path.run();
        fired = platform::FileFaultFired();
        platform::FailNthFileOperation(0);
        queued = callrecords::QueueRecord(Slot('Q', 1));
        unflushedChange = trace.UnflushedChange();
        renameOfUnflushedFile = trace.RenameOfUnflushedFile();
      }
      const std::string list = ReadFile("PACKET.LST");
      EXPECT_TRUE(queued) << path.name << ", fault " << n;
      EXPECT_EQ(unflushedChange, "") << path.name << ", fault " << n;
      EXPECT_EQ(renameOfUnflushedFile, "") << path.name << ", fault " << n;
      EXPECT_TRUE(list.size() >= 64 && list.substr(list.size() - 64) == SlotBytes('Q', 1))
          << path.name << ", fault " << n;
      if (!fired || HasFailure()) break;
    }
  }
}

}  // namespace
