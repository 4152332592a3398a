// The boundary after every pass, the position, and the start-up repair of the pass a kill cut short.
#include "ingest/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/disk.h"
#include "base/little_endian.h"
#include "base/log.h"
#include "base/workdir_files.h"
#include "callrecords/record_files.h"
#include "ingest/journal.h"
#include "ingest/record_files.h"

namespace recovery {
namespace {

using recordfiles::kSlotSize;
constexpr std::size_t kStateSlot = 256;
constexpr std::size_t kPositionSize = 64;
constexpr char kStateMagic[8] = {'C', 'J', 'S', 'T', 'A', 'T', 'E', '1'};
constexpr char kPositionMagic[8] = {'C', 'J', 'P', 'O', 'S', 'I', 'T', '1'};
constexpr std::uint32_t kPastJournal = 1;
constexpr std::uint32_t kHaveFront = 2;
constexpr std::uint32_t kHaveSum = 4;
// A list longer than this (64 MiB) is not summed at each start: a take is told by the inode alone.
constexpr std::uint64_t kMaxSummedSlots = 1u << 20;

using littleendian::Get32;
using littleendian::Get64;
using littleendian::Put32;
using littleendian::Put64;

using journal::RecordCrc;

void EncodeState(const State& s, unsigned char* slot) {
  std::memset(slot, 0, kStateSlot);
  std::memcpy(slot, kStateMagic, sizeof kStateMagic);
  Put64(slot + 8, s.boundary);
  Put64(slot + 16, s.journalId);
  Put64(slot + 24, s.finished);
  Put64(slot + 32, s.files.listInode);
  Put64(slot + 40, s.files.listSize);
  Put64(slot + 48, s.files.errorSize);
  Put64(slot + 56, s.files.badSize);
  Put64(slot + 64, s.takeSequence);
  Put32(slot + 72, (s.pastJournal ? kPastJournal : 0) | (s.haveFront ? kHaveFront : 0) | (s.haveSum ? kHaveSum : 0));
  std::memcpy(slot + 80, &s.front, kSlotSize);
  Put64(slot + 144, s.listSum);
  Put64(slot + 152, s.ledgerBase);
  Put32(slot + 76, RecordCrc(slot, kStateSlot, 76));
}

bool DecodeState(const unsigned char* slot, State& s) {
  if (std::memcmp(slot, kStateMagic, sizeof kStateMagic) != 0) return false;
  if (RecordCrc(slot, kStateSlot, 76) != Get32(slot + 76)) return false;
  s.boundary = Get64(slot + 8);
  s.journalId = Get64(slot + 16);
  s.finished = Get64(slot + 24);
  s.files.listInode = Get64(slot + 32);
  s.files.listSize = Get64(slot + 40);
  s.files.errorSize = Get64(slot + 48);
  s.files.badSize = Get64(slot + 56);
  s.takeSequence = Get64(slot + 64);
  const std::uint32_t flags = Get32(slot + 72);
  s.pastJournal = (flags & kPastJournal) != 0;
  s.haveFront = (flags & kHaveFront) != 0;
  s.haveSum = (flags & kHaveSum) != 0;
  std::memcpy(&s.front, slot + 80, kSlotSize);
  s.listSum = Get64(slot + 144);
  s.ledgerBase = Get64(slot + 152);
  return true;
}

// Only a regular file counts: anything else under a record file's name is refused at start-up.
std::uint64_t SizeOf(const char* name, std::uint64_t* inode = nullptr) {
  return workdirfiles::RegularSize(name, inode);
}

// Cuts a record file back to length and puts that on the disk.
bool CutBack(const char* name, std::uint64_t length, std::string* error) {
  const int fd = disk::Open(name, O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && disk::Truncate(fd, static_cast<off_t>(length)) == 0 && disk::Sync(fd) == 0;
  if (!ok) *error = std::string(name) + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// Queues the call again by the module's own append, so the list follows the one rule of its slots.
bool AppendToList(const callrecords::CallRecordBuffer& slot, std::string* error) {
  errno = 0;
  if (callrecords::QueueRecord(slot)) return true;
  *error = std::string(callrecords::kRetryList) + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

std::string LineOf(const callrecords::CallRecordBuffer& slot) {
  return logging::Utf8FromCp1250(std::string_view(reinterpret_cast<const char*>(slot.line), sizeof slot.line));
}

// A slot's share of the list's sum: FNV-1a of its bytes, mixed with its absolute index.
std::uint64_t SlotHash(const callrecords::CallRecordBuffer& slot, std::uint64_t index) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&slot);
  for (std::size_t i = 0; i < kSlotSize; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  std::uint64_t z = hash + index * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool ReadSlot(const char* name, std::uint64_t offset, callrecords::CallRecordBuffer& slot) {
  const int fd = disk::Open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::pread(fd, &slot, kSlotSize, static_cast<off_t>(offset)) == static_cast<ssize_t>(kSlotSize);
  ::close(fd);
  return ok;
}

// The sum of PACKET.LST's first slots, the first of them at absolute index head; nothing when the
// list has fewer or cannot be read.
std::optional<std::uint64_t> ListSum(std::uint64_t slots, std::uint64_t head) {
  const int fd = disk::Open(callrecords::kRetryList, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return slots == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  constexpr std::uint64_t kBlock = 1024;
  std::vector<callrecords::CallRecordBuffer> block(kBlock);
  std::uint64_t sum = 0;
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < slots;) {
    const std::uint64_t count = std::min(kBlock, slots - at);
    const auto bytes = static_cast<ssize_t>(count * kSlotSize);
    ok = ::pread(fd, block.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(at * kSlotSize)) == bytes;
    for (std::uint64_t i = 0; ok && i < count; ++i) sum += SlotHash(block[i], head + at + i);
    at += count;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return sum;
}

}  // namespace

std::uint64_t Files::Slots() const { return listSize / kSlotSize; }

Files Snapshot() {
  Files files;
  files.listSize = SizeOf(callrecords::kRetryList, &files.listInode);
  files.errorSize = SizeOf(callrecords::kErrorFile);
  files.badSize = SizeOf(callrecords::kBadDateFile);
  return files;
}

std::string DrainProblem(const std::string& directory, std::uint64_t listSize, bool probe) {
  if (listSize < 2 * kSlotSize) return {};  // taking the only slot writes an empty rewrite
  struct statvfs fs {};
  if (::statvfs(directory.c_str(), &fs) != 0) return {};
  const auto freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::string room = "its rewrite PACKET.TMP needs " + std::to_string(listSize - kSlotSize) + " bytes and " +
                           directory + " has " + std::to_string(freeBytes) + " bytes free";
  if ((fs.f_flag & ST_RDONLY) != 0) return room + " (" + std::strerror(EROFS) + ")";
  if (freeBytes < listSize - kSlotSize) return room + " (" + std::strerror(ENOSPC) + ")";
  if (!probe) return {};
  // Quotas do not show in statvfs: reserve the room for real, then give it back.
  const std::string path = directory + "/" + callrecords::kTemporaryList;
  const bool existed = ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = disk::Open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return room + " (" + std::strerror(errno) + ")";
  struct stat info {};
  ::fstat(fd, &info);
  const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(listSize - kSlotSize));
  if (disk::Truncate(fd, info.st_size) != 0) {
    // The module truncates PACKET.TMP before every use; a longer one does no harm.
  }
  ::close(fd);
  if (!existed) disk::Unlink(path.c_str());
  return rc == 0 ? std::string() : room + " (" + std::strerror(rc) + ")";
}

namespace {

enum class Loaded { kFirstRun, kFound, kDamaged };

bool AllZero(const unsigned char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

// The newer valid state slot, then a newer position over it. A state file with bytes in it but no
// whole slot, or a position file that is not ours, is damaged (*why says which).
Loaded Load(int stateFd, int positionFd, State& state, std::string* why) {
  bool found = false;
  unsigned char raw[2 * kStateSlot];
  const ssize_t got = ::pread(stateFd, raw, sizeof raw, 0);
  for (int i = 0; i < 2; ++i) {
    State candidate;
    if (got >= static_cast<ssize_t>((i + 1) * kStateSlot) && DecodeState(raw + i * kStateSlot, candidate) &&
        (!found || candidate.boundary > state.boundary)) {
      state = candidate;
      found = true;
    }
  }
  if (!found && got != 0) {
    if (why != nullptr) *why = "state";
    return Loaded::kDamaged;
  }
  // The same verdict on the position whether or not a state was found, so a start that goes
  // through is followed by starts that do.
  unsigned char position[kPositionSize];
  const ssize_t read = positionFd >= 0 ? ::pread(positionFd, position, sizeof position, 0) : 0;
  if (read > 0 && std::memcmp(position, kPositionMagic, std::min<std::size_t>(sizeof kPositionMagic, read)) != 0 &&
      !AllZero(position, static_cast<std::size_t>(read))) {
    if (why != nullptr) *why = "position";
    return Loaded::kDamaged;
  }
  if (!found) return Loaded::kFirstRun;
  if (read <= 0) return Loaded::kFound;
  // A position of another journal, or one torn on a disk that tears a sector, is older than the
  // state: the state alone is safe (recovery.h).
  if (read == static_cast<ssize_t>(sizeof position) &&
      std::memcmp(position, kPositionMagic, sizeof kPositionMagic) == 0 &&
      RecordCrc(position, kPositionSize, 36) == Get32(position + 36) && Get64(position + 16) == state.journalId &&
      Get64(position + 8) > state.boundary && Get64(position + 24) >= state.finished) {
    state.boundary = Get64(position + 8);
    state.finished = Get64(position + 24);
    state.pastJournal = (Get32(position + 32) & kPastJournal) != 0;
  }
  return Loaded::kFound;
}

}  // namespace

app::Result<std::unique_ptr<Recovery>> Recovery::Open(const std::string& journalDirectory) {
  std::unique_ptr<Recovery> recovery(new Recovery(journalDirectory));
  const std::string statePath = journalDirectory + "/state";
  const std::string positionPath = journalDirectory + "/position";
  recovery->stateFd_ = disk::Open(statePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  recovery->positionFd_ =
      disk::Open(positionPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (recovery->stateFd_ < 0 || recovery->positionFd_ < 0) {
    return app::Failure::Io((recovery->stateFd_ < 0 ? statePath : positionPath) + ": " + std::strerror(errno));
  }
  std::string which;
  if (Load(recovery->stateFd_, recovery->positionFd_, recovery->state_, &which) == Loaded::kDamaged) {
    return app::Failure::Data(journalDirectory + "/" + which +
             " is not the journal's state as centrala writes it (damaged, or not ours): without it the journal "
             "cannot tell which of its calls are stored and set aside already, and would offer them again. "
             "Restore the work directory from a backup, or move " + journalDirectory +
             " aside to start a new journal (its bytes are then not read again)");
  }
  std::string error;
  if (!recovery->listOrigins_.Open(journalDirectory + "/" + origins::kListLedger, &error) ||
      !recovery->errorOrigins_.Open(journalDirectory + "/" + origins::kErrorLedger, &error)) {
    return app::Failure::Io(std::move(error));
  }
  return recovery;
}

std::optional<State> Peek(const std::string& journalDirectory) {
  const int stateFd = disk::Open((journalDirectory + "/state").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (stateFd < 0) return std::nullopt;
  const int positionFd =
      disk::Open((journalDirectory + "/position").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  State state;
  const bool found = Load(stateFd, positionFd, state, nullptr) == Loaded::kFound;
  ::close(stateFd);
  if (positionFd >= 0) ::close(positionFd);
  if (!found) return std::nullopt;
  return state;
}

std::optional<bool> TakenSince(const State& state, const Files& now) {
  if (state.files.Slots() == 0) return false;
  if (!state.haveSum) return now.listInode != state.files.listInode;
  if (now.Slots() < state.files.Slots()) return true;
  const std::optional<std::uint64_t> sum = ListSum(state.files.Slots(), state.takeSequence);
  if (!sum) return std::nullopt;
  return *sum != state.listSum;
}

app::Outcome Recovery::Attach(std::uint64_t journalId, std::uint64_t journalEnd) {
  journalEnd_ = journalEnd;
  if (state_.journalId == journalId) return std::nullopt;
  // A new journal: nothing of the old state applies to its positions, nor the ledgers' indexes.
  // Its state is on the disk before the line is read, so a journal with bytes always has one. The
  // boundary goes on counting, so the slot written now is the newer of the two.
  const std::uint64_t boundary = state_.boundary + 1;
  state_ = State{};
  state_.boundary = boundary;
  state_.journalId = journalId;
  state_.files = Snapshot();
  ReadFront();
  Resum();
  listOrigins_.Clear();
  errorOrigins_.Clear();
  if (std::string error; !WriteState(true, &error)) return app::Failure::Io(std::move(error));
  return std::nullopt;
}

Recovery::~Recovery() {
  if (stateFd_ >= 0) ::close(stateFd_);
  if (positionFd_ >= 0) ::close(positionFd_);
}

app::Outcome Recovery::Reconcile(const IsStored& isStored, bool startsPastJournal, logging::Log& log) {
  std::string error;
  if (Repair(isStored, startsPastJournal, log, &error)) return std::nullopt;
  return app::Failure::Io(std::move(error));
}

bool Recovery::Repair(const IsStored& isStored, bool startsPastJournal, logging::Log& log, std::string* error) {
  const Files now = Snapshot();
  const Files& then = state_.files;
  const std::optional<bool> takenSince = TakenSince(state_, now);
  if (!takenSince) {
    *error = std::string(callrecords::kRetryList) + " cannot be read: " + std::strerror(errno);
    return false;
  }
  const bool taken = *takenSince;
  if (!taken && !state_.pastJournal && journalEnd_ > state_.finished) {
    // A fresh pass was cut short; its line is replayed from the journal, so what it appended is
    // taken back here, or it would be there twice.
    if (now.listSize > then.listSize) {
      if (!CutBack(callrecords::kRetryList, then.listSize, error)) return false;
      log.Host(logging::Severity::kInfo, "recovery: the call queued in PACKET.LST as the last run ended is "
                                         "offered again from the journal");
    }
    if (now.badSize > then.badSize) {
      if (!CutBack(callrecords::kBadDateFile, then.badSize, error)) return false;
      log.Host(logging::Severity::kInfo, "recovery: the call set aside in PACKET.BAD as the last run ended is "
                                         "taken from the journal again");
    }
  } else if (taken && state_.haveFront) {
    // A take pass was cut short: its call is stored, back in a record file, or lost in between.
    const std::string origin = TakeOrigin();
    const std::optional<bool> stored = isStored(origin);
    if (!stored) {
      *error = std::string(kCannotTell) + " the call taken from PACKET.LST as the last run ended was stored";
      return false;
    }
    const bool kept = *stored || now.Slots() >= then.Slots() || now.errorSize > then.errorSize ||
                      now.badSize > then.badSize;
    if (!kept) {
      if (!AppendToList(state_.front, error)) return false;
      log.Host(logging::Severity::kInfo, "recovery: the call taken from PACKET.LST as the last run ended was "
                                         "stored nowhere and is queued again: <" + LineOf(state_.front) + ">");
    }
    // Whatever keeps it keeps its origin.
    const Files keptIn = Snapshot();
    if (!NoteAppends(keptIn, true, origin, error)) return false;
    TellSetAside(keptIn, origin, nullptr);
  }
  if (taken) ++state_.takeSequence;
  ++state_.boundary;
  state_.pastJournal = startsPastJournal;
  state_.files = Snapshot();
  ReadFront();
  Resum();
  if (!WriteState(true, error)) return false;
  if (state_.files.Slots() == 0) listOrigins_.Clear();
  return true;
}

// The list's sum from its slots; with no slot left, its ledger starts again at the front.
void Recovery::Resum() {
  const std::optional<std::uint64_t> sum = state_.files.Slots() <= kMaxSummedSlots
                                               ? ListSum(state_.files.Slots(), state_.takeSequence)
                                               : std::nullopt;
  state_.haveSum = sum.has_value();
  state_.listSum = sum.value_or(0);
  if (state_.files.Slots() == 0) state_.ledgerBase = state_.takeSequence;
}

bool Recovery::NoteAppends(const Files& now, bool taken, const std::string& origin, std::string* error) {
  const Files& then = state_.files;
  const std::uint64_t head = state_.takeSequence + (taken ? 1 : 0);
  const std::uint64_t oldTail = state_.takeSequence + then.Slots();
  const std::uint64_t newTail = head + now.Slots();
  if (taken && state_.haveFront) state_.listSum -= SlotHash(state_.front, state_.takeSequence);
  const std::uint64_t start = std::max(oldTail, head);
  // A pass queues one call at most; anything else is not a pass's doing: the caller counts afresh.
  if (newTail < oldTail || newTail > start + 1) {
    state_.haveSum = false;
    return true;
  }
  bool wrote = false;
  for (std::uint64_t index = start; index < newTail; ++index) {
    callrecords::CallRecordBuffer slot{};
    if (!ReadSlot(callrecords::kRetryList, (index - head) * kSlotSize, slot)) {
      state_.haveSum = false;
      continue;
    }
    state_.listSum += SlotHash(slot, index);
    if (origin.empty()) continue;
    if (!listOrigins_.Put(index, state_.ledgerBase, slot, origin, error)) return false;
    wrote = true;
  }
  for (std::uint64_t entry = then.errorSize / recordfiles::kEntrySize; !origin.empty() &&
                                                                        entry < now.errorSize / recordfiles::kEntrySize;
       ++entry) {
    callrecords::CallRecordBuffer slot{};
    if (!ReadSlot(callrecords::kErrorFile, entry * recordfiles::kEntrySize, slot)) continue;
    if (!errorOrigins_.Put(entry, 0, slot, origin, error)) return false;
    wrote = true;
  }
  if (now.errorSize < then.errorSize) errorOrigins_.Clear();
  // The records are on the disk before the state that counts their slots.
  return !wrote || (listOrigins_.Sync(error) && errorOrigins_.Sync(error));
}

void Recovery::ReadFront() {
  state_.haveFront = false;
  if (state_.files.Slots() == 0) return;
  const int fd = disk::Open(callrecords::kRetryList, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  state_.haveFront = ::pread(fd, &state_.front, kSlotSize, 0) == static_cast<ssize_t>(kSlotSize);
  ::close(fd);
}

// Both slots lie in one sector, so the disk holds them as of one write or another, and the newer
// valid one describes a boundary whose record files are on the disk.
bool Recovery::WriteState(bool sync, std::string* error) {
  unsigned char slot[kStateSlot];
  EncodeState(state_, slot);
  const auto at = static_cast<off_t>((state_.boundary % 2) * kStateSlot);
  if (disk::PWrite(stateFd_, slot, sizeof slot, at) != static_cast<ssize_t>(sizeof slot) ||
      (sync && disk::DataSync(stateFd_) != 0)) {
    *error = directory_ + "/state: " + std::strerror(errno);
    return false;
  }
  return true;
}

void Recovery::NoteStateWritten(bool ok, const std::string& error, logging::Log& log) {
  if (!ok) {
    if (!stateFailing_) log.Host(logging::Severity::kError, "recovery: " + error);
    stateFailing_ = true;
  } else if (stateFailing_) {
    log.Host(logging::Severity::kInfo, "recovery: the journal's state is written again");
    stateFailing_ = false;
  }
}

// A failed sync is tried again the next time; meanwhile no position is written.
bool Recovery::SyncWaitingState(std::string* error) {
  if (!unsynced_) return true;
  if (disk::DataSync(stateFd_) != 0) {
    *error = directory_ + "/state: " + std::strerror(errno);
    return false;
  }
  unsynced_ = false;
  return true;
}

void Recovery::RetryState(logging::Log& log) {
  std::string error;
  const bool ok = WriteState(true, &error);
  if (ok) unsynced_ = false;
  NoteStateWritten(ok, error, log);
}

void Recovery::MakeDurable(logging::Log& log) {
  if (!unsynced_) return;
  std::string error;
  const bool ok = SyncWaitingState(&error);
  NoteStateWritten(ok, error, log);
}

void Recovery::WritePosition() {
  unsigned char record[kPositionSize] = {};
  std::memcpy(record, kPositionMagic, sizeof kPositionMagic);
  Put64(record + 8, state_.boundary);
  Put64(record + 16, state_.journalId);
  Put64(record + 24, state_.finished);
  Put32(record + 32, state_.pastJournal ? kPastJournal : 0);
  Put32(record + 36, RecordCrc(record, kPositionSize, 36));
  // Without a sync: see the header. A failed write leaves an older position, which is safe.
  if (disk::PWrite(positionFd_, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) return;
}

// The boundary first, if it waits for its sync; then the position of the pass just ended, which
// was not written while it waited.
app::Outcome Recovery::SyncPosition() {
  const bool waited = unsynced_;
  if (std::string error; !SyncWaitingState(&error)) return app::Failure::Io(std::move(error));
  if (waited) WritePosition();
  if (disk::DataSync(positionFd_) == 0) return std::nullopt;
  return app::Failure::Io(directory_ + "/position: " + std::strerror(errno));
}

// A call of a take pass is offered under the take's origin, or set aside before any offer; one of
// a fresh pass is set aside without one.
void Recovery::TellSetAside(const Files& now, const std::string& taken, const FreshOrigin& freshOrigin) {
  if (!setAside_) return;
  std::vector<SetAside> calls;
  const auto gained = [&](const char* file, std::uint64_t before, std::uint64_t after) {
    for (std::uint64_t entry = before / recordfiles::kEntrySize; entry < after / recordfiles::kEntrySize; ++entry) {
      SetAside call;
      call.file = file;
      call.entry = entry;
      if (!ReadSlot(file, entry * recordfiles::kEntrySize, call.slot)) continue;
      if (!taken.empty()) {
        call.origin = taken;
      } else if (freshOrigin) {
        call.origin = freshOrigin();
      }
      calls.push_back(std::move(call));
    }
  };
  gained(callrecords::kBadDateFile, state_.files.badSize, now.badSize);
  gained(callrecords::kErrorFile, state_.files.errorSize, now.errorSize);
  if (!calls.empty()) setAside_(calls);
}

Appended Recovery::PassEnded(std::uint64_t finished, bool pastJournal, bool quiet, std::int64_t nowMs,
                             logging::Log& log, const FreshOrigin& freshOrigin) {
  const std::string offered = std::exchange(offered_, std::string());
  if (unsynced_ && nowMs - unsyncedSinceMs_ >= kStateSyncMs) MakeDurable(log);
  const Files now = filesUntouched_ ? state_.files : Snapshot();
  filesUntouched_ = false;
  const bool moved = finished != state_.finished || pastJournal != state_.pastJournal;
  ++state_.boundary;
  state_.finished = finished;
  state_.pastJournal = pastJournal;
  if (now == state_.files) {
    if (quiet && now.Slots() >= 1 && !drainBlocked_) {
      // The module tried a take and the list is as it was: say why, once.
      const std::string problem = DrainProblem(".", now.listSize, true);
      if (!problem.empty()) {
        log.Host(logging::Severity::kError, "retry list: no call can be taken from PACKET.LST: " + problem +
                                                "; the calls wait there until there is room");
        drainBlocked_ = true;
      }
    }
    if (quiet) MakeDurable(log);  // the module may take from the list next: see the header
    if (moved && !unsynced_) WritePosition();
    return {};
  }
  const bool taken = state_.files.Slots() >= 1 && now.listInode != state_.files.listInode;
  const auto grown = [](std::uint64_t before, std::uint64_t after) { return after > before ? after - before : 0; };
  Appended appended;
  if (!taken) appended.queued = grown(state_.files.Slots(), now.Slots());
  appended.givenUp = grown(state_.files.errorSize / recordfiles::kEntrySize, now.errorSize / recordfiles::kEntrySize);
  appended.badDate = grown(state_.files.badSize / recordfiles::kEntrySize, now.badSize / recordfiles::kEntrySize);
  std::string error;
  if (!NoteAppends(now, taken, offered, &error)) {
    // The call is kept all the same; offered again, it goes under the take's own origin.
    log.Host(logging::Severity::kError,
             "recovery: the origin of a call kept in a record file is not written: " + error);
  }
  if (appended.badDate > 0 || appended.givenUp > 0) {
    TellSetAside(now, taken ? (offered.empty() ? TakeOrigin() : offered) : offered, freshOrigin);
  }
  if (taken) {
    ++state_.takeSequence;
    if (drainBlocked_) {
      log.Host(logging::Severity::kInfo, "retry list: calls are taken from PACKET.LST again");
      drainBlocked_ = false;
    }
  }
  const bool newFront = taken || state_.files.Slots() == 0 || now.listInode != state_.files.listInode;
  const bool onlySetAside = !taken && now.listInode == state_.files.listInode &&
                            now.listSize == state_.files.listSize && now.errorSize == state_.files.errorSize;
  state_.files = now;
  if (newFront) ReadFront();
  if (!state_.haveSum || now.Slots() == 0) Resum();
  const bool ok = WriteState(!onlySetAside, &error);
  NoteStateWritten(ok, error, log);
  if (ok && now.Slots() == 0) listOrigins_.Clear();
  if (ok && onlySetAside) {
    if (!unsynced_) unsyncedSinceMs_ = nowMs;
    unsynced_ = true;
  } else if (ok) {
    unsynced_ = false;
  }
  if (quiet) MakeDurable(log);
  return appended;
}

bool Recovery::TakenInThisPass() const {
  if (state_.files.Slots() == 0) return false;
  std::uint64_t inode = 0;
  SizeOf(callrecords::kRetryList, &inode);
  return inode != state_.files.listInode;
}

// The origin the call had when it was first read, when its ledger has it; else the take's own.
std::string Recovery::TakeOrigin() const {
  if (state_.haveFront) {
    if (std::optional<std::string> kept = listOrigins_.Find(state_.takeSequence, state_.ledgerBase, state_.front)) {
      return *kept;
    }
  }
  return "take:" + journal::IdText(state_.journalId) + ":" + std::to_string(state_.takeSequence);
}

}  // namespace recovery
