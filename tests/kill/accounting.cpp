#include "accounting.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "truth.h"

namespace killtest {
namespace {

constexpr const char* kTruthHeader = "line,start,duration_seconds,extension,dialled_number,pulses,expect";
constexpr std::size_t kLineLength = 60;
constexpr std::size_t kSlotSize = 64;
constexpr std::size_t kEntrySize = 66;  // a slot and CR LF

using Multiset = std::map<std::string, std::int64_t>;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A quoted field may hold a line feed in principle; a row then goes on over the next line.
bool InsideQuotes(const std::string& row) { return std::count(row.begin(), row.end(), '"') % 2 != 0; }

SentLine ParseTruthRow(const std::string& row) {
  const auto f = e2e::CsvFields(row);
  if (f.size() != 7) throw std::runtime_error("truth row of " + std::to_string(f.size()) + " fields: " + row);
  SentLine sent{f[0], {}, f[6], {}};
  if (sent.expect == "stored") sent.call = CallKey(f[1], std::stoll(f[2]), f[3], f[4], std::stoll(f[5]));
  if (sent.expect == "stored" || sent.expect == "bad-date") {
    sent.fields = SetAsideKey(sent.expect == "stored" ? "PACKET.ERR" : "PACKET.BAD", std::stoll(f[2]), f[3], f[4],
                              std::stoll(f[5]));
  }
  return sent;
}

Multiset Of(const std::vector<std::string>& keys) {
  Multiset set;
  for (const auto& key : keys) ++set[key];
  return set;
}

std::uint64_t SizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

void CheckEntries(const std::filesystem::path& file, std::vector<std::string>& faults) {
  if (!std::filesystem::exists(file)) return;
  const std::string bytes = ReadBytes(file.string());
  if (bytes.size() % kEntrySize != 0) {
    faults.push_back(file.filename().string() + " is " + std::to_string(bytes.size()) + " bytes, not whole entries");
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kEntrySize) {
    if (bytes.compare(at + kSlotSize, 2, "\r\n") != 0) {
      faults.push_back(file.filename().string() + ": entry " + std::to_string(at / kEntrySize) + " lacks its CR LF");
      return;
    }
  }
}

// What the truth file says the host must keep.
struct Sent {
  Multiset calls;                                 // CallKey of every call to store
  Multiset badDates;                              // kept line of every bad-date line
  std::map<std::string, std::string> callOfLine;  // kept line of a call to store -> its CallKey
};

Sent Expected(const std::vector<SentLine>& sent) {
  Sent what;
  for (const SentLine& line : sent) {
    if (line.expect == "stored") {
      ++what.calls[line.call];
      what.callOfLine.emplace(KeptLine(line.line), line.call);
    } else if (line.expect == "bad-date") {
      ++what.badDates[KeptLine(line.line)];
    }
  }
  return what;
}

// Marks the lost rows from the end: the first rows of a call are the ones taken as found.
std::vector<std::int64_t> LostRows(const std::vector<SentLine>& sent, Multiset missingCalls, Multiset missingBadDates) {
  std::vector<std::int64_t> rows;
  for (auto i = static_cast<std::int64_t>(sent.size()) - 1; i >= 0; --i) {
    const SentLine& line = sent[static_cast<std::size_t>(i)];
    std::int64_t* missing = nullptr;
    if (line.expect == "stored") missing = &missingCalls[line.call];
    if (line.expect == "bad-date") missing = &missingBadDates[KeptLine(line.line)];
    if (missing != nullptr && *missing > 0) {
      --*missing;
      rows.push_back(i + 1);
    }
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// What from holds beyond to, member by member.
Multiset Beyond(const Multiset& from, const Multiset& to) {
  Multiset beyond;
  for (const auto& [key, count] : from) {
    const auto other = to.find(key);
    const std::int64_t more = count - (other == to.end() ? 0 : other->second);
    if (more > 0) beyond[key] = more;
  }
  return beyond;
}

std::int64_t Size(const Multiset& set) {
  std::int64_t size = 0;
  for (const auto& member : set) size += member.second;
  return size;
}

}  // namespace

std::string CallKey(std::string_view start, std::int64_t durationSeconds, std::string_view extension,
                    std::string_view dialledNumber, std::int64_t pulses) {
  // The unit separator occurs in no field the store keeps, so the join cannot make two calls equal.
  std::string key(start);
  for (const std::string& part :
       {std::to_string(durationSeconds), std::string(extension), std::string(dialledNumber), std::to_string(pulses)}) {
    key += '\x1f';
    key += part;
  }
  return key;
}

std::string KeptLine(std::string_view sent) {
  std::string kept;
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || (byte == ' ' && kept.empty())) continue;
    kept += c;
    if (kept.size() == kLineLength) break;
  }
  return kept;
}

std::vector<SentLine> ReadTruthFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string row;
  if (!std::getline(in, row) || row != kTruthHeader) throw std::runtime_error(path + ": not a truth file");
  std::vector<SentLine> lines;
  while (std::getline(in, row)) {
    for (std::string more; InsideQuotes(row) && std::getline(in, more);) row += "\n" + more;
    lines.push_back(ParseTruthRow(row));
  }
  return lines;
}

std::int64_t CountTruthRows(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  const auto rows = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return std::max<std::int64_t>(0, rows - 1);
}

std::vector<std::string> ReadStoredCalls(const std::string& dbPath) {
  sqlite3* db = nullptr;
  std::vector<std::string> calls;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_prepare_v2(db, "SELECT start, duration_seconds, extension, dialled_number, pulses FROM calls", -1,
                            &select, nullptr);
  }
  const auto text = [&](int column) {
    const unsigned char* value = sqlite3_column_text(select, column);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
  };
  while (rc == SQLITE_OK && (rc = sqlite3_step(select)) == SQLITE_ROW) {
    calls.push_back(CallKey(text(0), sqlite3_column_int64(select, 1), text(2), text(3), sqlite3_column_int64(select, 4)));
    rc = SQLITE_OK;
  }
  const std::string error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error(dbPath + ": " + error);
  return calls;
}

std::string SetAsideKey(std::string_view file, std::int64_t durationSeconds, std::string_view extension,
                        std::string_view dialledNumber, std::int64_t pulses) {
  return std::string(file) + "|" + CallKey("", durationSeconds, extension, dialledNumber, pulses);
}

std::vector<std::string> ReadSetAsideRows(const std::string& dbPath) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_prepare_v2(db, "SELECT file, duration_seconds, extension, dialled_number, pulses FROM setaside_calls",
                            -1, &select, nullptr);
  }
  const auto text = [&](int column) {
    const unsigned char* value = sqlite3_column_text(select, column);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
  };
  while (rc == SQLITE_OK && (rc = sqlite3_step(select)) == SQLITE_ROW) {
    rows.push_back(
        SetAsideKey(text(0), sqlite3_column_int64(select, 1), text(2), text(3), sqlite3_column_int64(select, 4)));
    rc = SQLITE_OK;
  }
  const std::string error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error(dbPath + ": " + error);
  return rows;
}

std::vector<std::string> ReadEntryLines(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) lines.push_back(bytes.substr(at, kLineLength));
  return lines;
}

Tally Count(const std::vector<SentLine>& sent, const Kept& kept) {
  const Sent what = Expected(sent);
  Tally tally;
  tally.linesSent = static_cast<std::int64_t>(sent.size());
  tally.callsExpected = Size(what.calls);
  tally.callsStored = static_cast<std::int64_t>(kept.storedCalls.size());
  // A call given up is accounted for: the operator finds it in PACKET.ERR.
  Multiset accounted = Of(kept.storedCalls);
  for (const std::string& entry : kept.givenUp) {
    const auto call = what.callOfLine.find(entry);
    if (call == what.callOfLine.end()) {
      ++tally.givenUpUnknown;
    } else {
      ++tally.callsGivenUp;
      ++accounted[call->second];
    }
  }
  const Multiset missingCalls = Beyond(what.calls, accounted);
  tally.lost = Size(missingCalls);
  tally.duplicates = Size(Beyond(accounted, what.calls));
  const Multiset setAside = Of(kept.setAside);
  tally.badDateExpected = Size(what.badDates);
  tally.badDateSetAside = static_cast<std::int64_t>(kept.setAside.size());
  const Multiset missingBadDates = Beyond(what.badDates, setAside);
  tally.badDateLost = Size(missingBadDates);
  tally.badDateDuplicates = Size(Beyond(setAside, what.badDates));
  tally.lostRows = LostRows(sent, missingCalls, missingBadDates);
  Multiset couldBeSetAside;
  for (const SentLine& line : sent) {
    if (!line.fields.empty()) ++couldBeSetAside[line.fields];
  }
  tally.setAsideRows = static_cast<std::int64_t>(kept.setAsideRows.size());
  tally.setAsideRowsUnknown = Size(Beyond(Of(kept.setAsideRows), couldBeSetAside));
  return tally;
}

std::vector<std::string> RecordFileFaults(const std::string& workdir) {
  const std::filesystem::path dir(workdir);
  std::vector<std::string> faults;
  if (!std::filesystem::exists(dir / "PACKET.LST")) {
    faults.push_back("PACKET.LST is missing");
  } else if (const auto size = SizeOf(dir / "PACKET.LST"); size % kSlotSize != 0) {
    faults.push_back("PACKET.LST is " + std::to_string(size) + " bytes, not whole slots");
  }
  CheckEntries(dir / "PACKET.ERR", faults);
  CheckEntries(dir / "PACKET.BAD", faults);
  return faults;
}

}  // namespace killtest
