// setaside: the entries of PACKET.BAD and PACKET.ERR read and shown.
#include "workdir/setaside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>

#include "base/log.h"
#include "base/workdir_files.h"
#include "ingest/record_files.h"

namespace setaside {
namespace {

void PrintFile(const std::string& name, const std::filesystem::path& file, std::ostream& out) {
  std::uint64_t stray = 0;
  PrintEntries(name, Read(file, stray), out);
  if (stray > 0) out << name << ": " << stray << " bytes after the last whole entry\n";
}

}  // namespace

void PrintHeader(std::ostream& out) {
  out << std::left << std::setw(12) << "FILE" << std::setw(6) << "#" << std::setw(13) << "START" << std::setw(10)
      << "DURATION" << std::setw(8) << "PULSES" << std::setw(11) << "EXTENSION" << std::setw(27) << "DIALLED"
      << "RESENT\n";
}

void PrintEntries(const std::string& name, const std::vector<Entry>& entries, std::ostream& out) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    out << std::left << std::setw(12) << name << std::setw(6) << i + 1 << std::setw(13) << e.start << std::setw(10)
        << e.duration << std::setw(8) << e.pulses << std::setw(11) << e.extension << std::setw(27) << e.dialledNumber
        << e.resendCount << '\n';
  }
}

std::vector<Entry> Read(const std::filesystem::path& file, std::uint64_t& strayBytes) {
  // Only a regular file is read, and never waited on: a FIFO under the name holds nothing.
  std::string bytes;
  const int fd = workdirfiles::OpenFile(file.c_str(), O_RDONLY);
  char chunk[65536];
  ssize_t got = 0;
  while (fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  if (fd >= 0) ::close(fd);
  std::vector<Entry> entries;
  std::size_t at = 0;
  for (; at + recordfiles::kEntrySize <= bytes.size(); at += recordfiles::kEntrySize) {
    callrecords::CallRecordBuffer slot{};
    std::memcpy(&slot, bytes.data() + at, sizeof slot);
    entries.push_back(recordfiles::FieldsOf(slot));
  }
  strayBytes = bytes.size() - at;
  return entries;
}

app::Outcome Print(const std::string& workdir, std::ostream& out) {
  if (app::Outcome missing = recordfiles::RequireWorkdir(workdir)) return missing;
  PrintHeader(out);
  const std::filesystem::path dir(workdir);
  PrintFile(callrecords::kBadDateFile, dir / callrecords::kBadDateFile, out);
  PrintFile(callrecords::kErrorFile, dir / callrecords::kErrorFile, out);
  return std::nullopt;
}

}  // namespace setaside
