// setaside requeue: PACKET.ERR's calls moved to the end of PACKET.LST with their origins, under an intent file.
#include "workdir/requeue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/little_endian.h"
#include "base/workdir_files.h"
#include "callrecords/record_files.h"
#include "ingest/journal.h"
#include "ingest/origin_ledger.h"
#include "ingest/outcome_counts.h"
#include "ingest/record_files.h"
#include "ingest/recovery.h"
#include "platform/cfile.h"
#include "store/site_choice.h"
#include "store/store.h"
#include "workdir/setaside.h"
#include "workdir/work_directory.h"
#include "workdir/workdir_lock.h"

namespace workdir {
namespace {

using app::Failure;
using recordfiles::kEntrySize;
using recordfiles::kSlotSize;

constexpr const char* kIntentHeader = "centrala requeue 1";
constexpr std::uint64_t kBlockEntries = 1024;  // entries copied per read and write

// What centrala.requeue names: the two lengths before the move.
struct Intent {
  std::uint64_t listBefore = 0;   // PACKET.LST's whole slots, in bytes
  std::uint64_t errorBefore = 0;  // PACKET.ERR, in bytes: whole entries
};

std::string Text(const Intent& intent) {
  return std::string(kIntentHeader) + "\nlist " + std::to_string(intent.listBefore) + "\nerror " +
         std::to_string(intent.errorBefore) + "\n";
}

// CFile::Open, failing as the other operations do.
void Open(CFile& file, const char* name, unsigned flags) {
  if (file.Open(name, flags) == 0) throw CFileException(CFileException::generic, errno);
}

std::string Why(const CFileException& e) {
  return e.m_lOsError != 0 ? std::string(e.what()) + " (" + std::strerror(e.m_lOsError) + ")" : e.what();
}

bool ParseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The intent on the disk, read with the same file operations as everything else here. Throws
// CFileException when it cannot be read.
app::Result<Intent> ReadIntent() {
  CFile file;
  Open(file, kRequeueIntent, CFile::modeRead);
  std::string text;
  char chunk[128];
  while (const unsigned got = file.Read(chunk, sizeof chunk)) {
    text.append(chunk, got);
    if (text.size() > 1024) break;
  }
  const std::string prefix = std::string(kIntentHeader) + "\nlist ";
  Intent intent;
  const std::size_t error = text.find("\nerror ");
  const bool ok = text.rfind(prefix, 0) == 0 && error != std::string::npos && text.back() == '\n' &&
                  error + 8 <= text.size() &&
                  ParseNumber(text.substr(prefix.size(), error - prefix.size()), intent.listBefore) &&
                  ParseNumber(text.substr(error + 7, text.size() - error - 8), intent.errorBefore) &&
                  intent.listBefore % kSlotSize == 0 && intent.errorBefore % kEntrySize == 0;
  if (!ok) {
    return Failure::Data(std::string(kRequeueIntent) +
                         " is not a requeue's record of centrala; PACKET.LST and PACKET.ERR are left as they are");
  }
  return intent;
}

// Temporary file, fsync, rename, fsync of the directory: from here on a kill leaves the move to
// be finished.
void WriteIntent(const Intent& intent) {
  const std::string temporary = std::string(kRequeueIntent) + ".tmp";
  const std::string text = Text(intent);
  // Made afresh: whatever stood under its name (a link, a hard link) is not written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) throw CFileException(CFileException::generic, errno);
  CFile file;
  Open(file, temporary.c_str(), CFile::modeCreate | CFile::modeWrite);
  file.Write(text.data(), static_cast<unsigned>(text.size()));
  file.Flush();
  file.Close();
  CFile::Rename(temporary.c_str(), kRequeueIntent);
  CFile::FlushDirectoryOf(kRequeueIntent);
}

// The origins of PACKET.ERR's calls go with them to their places in PACKET.LST (origin_ledger.h),
// before the slots do; records written twice are the same records. A call whose origin is not
// known goes under the take's own, as it always did; the calls themselves never wait for this.
void CopyOrigins(const Intent& intent) {
  const std::optional<recovery::State> state = recovery::Peek(journal::kDirectory);
  if (!state) return;
  origins::Ledger errors;
  errors.OpenToRead(std::string(journal::kDirectory) + "/" + origins::kErrorLedger);
  if (!errors.IsOpen()) return;
  origins::Ledger list;
  std::string error;
  if (!list.Open(std::string(journal::kDirectory) + "/" + origins::kListLedger, &error)) return;
  CFile entries;
  Open(entries, callrecords::kErrorFile, CFile::modeRead);
  const std::uint64_t first = state->takeSequence + intent.listBefore / kSlotSize;
  bool wrote = false;
  for (std::uint64_t entry = 0; entry < intent.errorBefore / kEntrySize; ++entry) {
    unsigned char bytes[kEntrySize];
    if (entries.Read(bytes, kEntrySize) != kEntrySize) break;
    callrecords::CallRecordBuffer slot{};
    std::memcpy(&slot, bytes, kSlotSize);
    const std::optional<std::string> origin = errors.Find(entry, 0, slot);
    if (origin && list.Put(first + entry, state->ledgerBase, slot, *origin, &error)) wrote = true;
  }
  if (wrote) list.Sync(&error);
}

// PACKET.ERR's slots, their resend counts set afresh, over PACKET.LST from listBefore on; the
// list then ends after them. The same bytes at the same offsets however often it is done.
void CopyErrorsToList(const Intent& intent) {
  CopyOrigins(intent);
  const bool created = !CFile::Exists(callrecords::kRetryList);
  CFile errors;
  Open(errors, callrecords::kErrorFile, CFile::modeRead);
  CFile list;
  Open(list, callrecords::kRetryList, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
  list.Seek(static_cast<std::int64_t>(intent.listBefore), CFile::begin);
  const std::unique_ptr<unsigned char[]> entries(new unsigned char[kBlockEntries * kEntrySize]);
  const std::unique_ptr<unsigned char[]> slots(new unsigned char[kBlockEntries * kSlotSize]);
  for (std::uint64_t left = intent.errorBefore / kEntrySize; left > 0;) {
    const std::uint64_t count = std::min(left, kBlockEntries);
    const unsigned bytes = static_cast<unsigned>(count * kEntrySize);
    if (errors.Read(entries.get(), bytes) != bytes) throw CFileException(CFileException::endOfFile, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
      unsigned char* slot = slots.get() + i * kSlotSize;
      std::memcpy(slot, entries.get() + i * kEntrySize, kSlotSize);
      littleendian::Put32(slot + offsetof(callrecords::CallRecordBuffer, resendCount),
                          static_cast<std::uint32_t>(kRequeuedResendCount));
    }
    list.Write(slots.get(), static_cast<unsigned>(count * kSlotSize));
    left -= count;
  }
  list.SetLength(static_cast<std::int64_t>(intent.listBefore + intent.errorBefore / kEntrySize * kSlotSize));
  list.Flush();
  list.Close();
  if (created) CFile::FlushDirectoryOf(callrecords::kRetryList);
}

void EmptyErrorFile() {
  CFile errors;
  Open(errors, callrecords::kErrorFile, CFile::modeReadWrite);
  errors.SetLength(0);
  errors.Flush();
  // Its origins went with the calls; the records left would name no entry of the emptied file.
  origins::Ledger ledger;
  std::string error;
  if (ledger.Open(std::string(journal::kDirectory) + "/" + origins::kErrorLedger, &error)) ledger.Clear();
}

// The move from the intent on: repeatable, as the header explains. A file operation that fails
// ends it at once, as a kill would, and the next requeue or run finishes it.
app::Outcome Move(const Intent& intent, std::uint64_t& moved) {
  const std::uint64_t errorSize = recordfiles::SizeOf(callrecords::kErrorFile);
  const std::uint64_t listSize = recordfiles::SizeOf(callrecords::kRetryList);
  const bool copied = errorSize == 0;
  if ((errorSize != intent.errorBefore && !copied) || listSize < intent.listBefore) {
    return Failure::Data(std::string(kRequeueIntent) + " names a move of " + std::to_string(intent.errorBefore) +
                         " bytes of PACKET.ERR to the end of the first " + std::to_string(intent.listBefore) +
                         " bytes of PACKET.LST, but PACKET.ERR has " + std::to_string(errorSize) +
                         " bytes and PACKET.LST " + std::to_string(listSize) +
                         ": changed by someone else; both are left as they are, with " + kRequeueIntent);
  }
  try {
    if (!copied) {
      CopyErrorsToList(intent);
      EmptyErrorFile();
    }
    CFile::Remove(kRequeueIntent);
    CFile::FlushDirectoryOf(kRequeueIntent);
  } catch (const CFileException& e) {
    return Failure::Io("setaside requeue: " + Why(e) + "; the next requeue or run finishes the move");
  }
  moved = intent.errorBefore / kEntrySize;
  return std::nullopt;
}

// Why the journal's repair at the next run could undo the move; empty when it has nothing to do.
std::string RepairPending() {
  const journal::Inspection journaled = journal::Inspect(journal::kDirectory);
  const std::optional<recovery::State> state = recovery::Peek(journal::kDirectory);
  if (!journaled.present || !state) return {};
  if (journaled.end > state->finished) {
    return "the last run left " + std::to_string(journaled.end - state->finished) + " bytes of its journal to work off";
  }
  if (recovery::TakenSince(*state, recovery::Snapshot()).value_or(true)) {
    return "the last run was stopped while it took a call from PACKET.LST";
  }
  return {};
}

}  // namespace

app::Outcome FinishRequeue(std::uint64_t& moved) {
  moved = 0;
  if (!CFile::Exists(kRequeueIntent)) return std::nullopt;
  std::optional<app::Result<Intent>> intent;
  try {
    intent.emplace(ReadIntent());
  } catch (const CFileException& e) {
    return Failure::Io(std::string("setaside requeue: ") + kRequeueIntent + ": " + Why(e));
  }
  if (!*intent) return intent->failure();
  if (app::Outcome failed = Move(**intent, moved)) return failed;
  std::string error;
  // The counts are statistics; the calls are moved whether or not they can be added up.
  outcomes::AddRequeued(outcomes::kFile, static_cast<std::int64_t>(moved), &error);
  return std::nullopt;
}

app::Outcome Requeue(const std::string& workdir, std::ostream& out) {
  if (app::Outcome refused = workdir::Enter(workdir, false)) return refused;
  WorkdirLock lock;
  if (app::Outcome refused = lock.Take(workdir)) {
    if (refused->exitCode == app::kExitTempFail) refused->message += ": stop it before centrala setaside requeue";
    return refused;
  }
  std::uint64_t finished = 0;
  if (app::Outcome failed = FinishRequeue(finished)) return failed;
  if (finished > 0) out << "finished a requeue that was cut short: " << finished << " calls moved to PACKET.LST\n";

  if (std::string pending = RepairPending(); !pending.empty()) {
    return Failure::Busy(pending + "; let a run put that right first: start the collector as usual and stop it, "
                                   "or run centrala run --line file:/dev/null --stop-after-idle 0 --workdir " +
                         workdir + " with its usual --db, which works the journal off and stops");
  }
  if (CFile::Exists(callrecords::kTemporaryList) && !CFile::Exists(callrecords::kRetryList)) {
    return Failure::Busy("PACKET.TMP stands in for PACKET.LST; let a run put that right first");
  }
  std::uint64_t stray = 0;
  const std::vector<setaside::Entry> entries = setaside::Read(callrecords::kErrorFile, stray);
  if (stray > 0) {
    return Failure::Data("PACKET.ERR holds " + std::to_string(stray) + " bytes after its last whole entry; nothing "
                         "was moved (centrala setaside shows the whole ones)");
  }
  if (entries.empty()) {
    out << "PACKET.ERR holds no call: nothing to requeue\n";
    return std::nullopt;
  }
  Intent intent;
  intent.listBefore = callrecords::AppendOffset(recordfiles::SizeOf(callrecords::kRetryList), kSlotSize);
  intent.errorBefore = entries.size() * kEntrySize;
  try {
    WriteIntent(intent);
  } catch (const CFileException& e) {
    return Failure::Io(std::string("setaside requeue: ") + kRequeueIntent + ": " + Why(e) + "; nothing was moved");
  }
  std::uint64_t moved = 0;
  if (app::Outcome failed = Move(intent, moved)) return failed;
  std::string error;
  if (!outcomes::AddRequeued(outcomes::kFile, static_cast<std::int64_t>(moved), &error)) {
    out << "(the requeued calls are not counted in centrala status: " << error << ")\n";
  }
  setaside::PrintHeader(out);
  setaside::PrintEntries(callrecords::kErrorFile, entries, out);
  out << moved << " calls moved from PACKET.ERR to the end of PACKET.LST; the next run offers each to the store "
      << "again, as it does every call it has queued\n";
  return std::nullopt;
}

void ForgetGivenUp(const std::string& database, const store::SiteAsked& asked, std::ostream& err) {
  if (store::Database::IsMissingFile(database)) return;
  constexpr int kBusyTimeoutMs = 2000;
  auto opened = store::Database::OpenExisting(database, kBusyTimeoutMs, asked.site);
  // The site by the rules of every write but the collector's (store/site_choice.h).
  app::Result<std::string> site =
      opened ? store::ChooseSite(**opened, asked, "database " + database) : app::Result<std::string>(opened.failure());
  app::Result<std::int64_t> removed =
      site ? (*opened)->RemoveSetAsideOf(*site, callrecords::kErrorFile) : app::Result<std::int64_t>(site.failure());
  if (!removed) {
    err << "centrala: setaside requeue: the calls stay listed as set aside in PACKET.ERR until each is stored ("
        << removed.failure().message << ")\n";
  }
}

}  // namespace workdir
