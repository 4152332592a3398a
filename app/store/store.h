// The store of calls and requests: table calls (one row per stored call, with its site and the
// origin of its line, unique) and table requests (the command requests of each site and their
// outcomes). A call counts as stored only once its row is committed and on disk. Every statement
// binds its values; no text from the line or the operator is ever pasted into SQL. The schema is
// brought up to date by numbered migrations, each applied once, in one transaction.
#ifndef CENTRALA_APP_STORE_STORE_H
#define CENTRALA_APP_STORE_STORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace store {

struct CallRow {
  std::string start;              // YYYY-MM-DD HH:MM:SS, local time of the exchange
  std::int64_t durationSeconds = 0;
  std::string extension;          // UTF-8
  std::string dialledNumber;      // UTF-8, trailing blanks removed
  std::int32_t pulses = 0;
  std::string receivedAt;         // YYYY-MM-DD HH:MM:SS, local time of the host
  std::string site;               // the exchange's site; empty for calls stored before sites
};

// Request states: queued (new), active (handed to the module), retry (timed out, to be handed out
// again), finished (status says how: "ok", "0001" unanswered past the retry limit, "0003" code
// refused, "malformed" its texts broke the form and it never reached the module).
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kActive = "active";
inline constexpr const char* kRetry = "retry";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kStatusOk = "ok";
inline constexpr const char* kStatusUnanswered = "0001";   // the module's: unanswered past the retry limit
inline constexpr const char* kStatusCodeRefused = "0003";  // the module's: the code is not the category change

struct RequestRow {
  std::int64_t id = 0;
  std::string commandCode;
  std::string directoryNumber;
  std::string category;
  std::string state;
  std::string status;     // empty until there is an outcome
  std::int32_t attempts = 0;  // answer timeouts counted so far
  std::string createdAt;
  std::string updatedAt;
  std::string site;
};

// Which calls a report covers. Every field left empty (or 0) lets every call through. The times
// compare as text, which orders them rightly since start is always YYYY-MM-DD HH:MM:SS.
struct CallFilter {
  std::string site;          // only this site's calls
  std::string from;          // start >= from, YYYY-MM-DD HH:MM:SS
  std::string to;            // start <= to, YYYY-MM-DD HH:MM:SS
  std::string extension;     // exactly this extension
  std::string numberPrefix;  // dialled numbers that begin with it (taken literally: no wildcards)
  std::int64_t limit = 0;    // at most this many calls, the earliest; 0: no limit
};

// A call as a report lists it: the stored call and the name of its extension.
struct ListedCall {
  CallRow call;
  std::string name;  // the extension's name at the call's site; empty when it has none
};

// The name the operator gave an extension of a site, and the department it counts to.
struct ExtensionName {
  std::string site;
  std::string extension;
  std::string name;
  std::string department;  // its cost centre; empty for none
};

// What a report adds up by.
// kDepartment: one group per department of every site ("Sales" in Zagreb and in Split is one
// cost centre), and one of the extensions in none, its key empty.
enum class GroupBy { kExtension, kDay, kMonth, kNumber, kSite, kDepartment };

// One group of a report: its calls added up.
struct CallGroup {
  std::string key;                  // the extension, the day YYYY-MM-DD, the month YYYY-MM, the number or the site
  std::string site;                 // the extension's site (by extension only; else empty)
  std::int64_t calls = 0;
  std::int64_t durationSeconds = 0;
  std::int64_t pulses = 0;
  std::string name;                 // the extension's name (by extension only; else empty)
  std::string department;           // the extension's department (by extension only; else empty)
};

// A site's price per pulse from a time on: in force for the calls that start at or after from,
// until the site's next tariff.
struct TariffRow {
  std::string site;
  std::string from;                // YYYY-MM-DD HH:MM:SS, the exchange's local time, as a call's start
  std::int64_t pricePerPulse = 0;  // ten-thousandths of the currency (money.h)
  std::string currency;            // three capital letters
};

// The calls of a group that one tariff prices: those of one site that started while it was in
// force, or that started when none was (no tariff).
struct TariffShare {
  std::optional<TariffRow> tariff;
  std::int64_t calls = 0;
  std::int64_t pulses = 0;
};

// A group of a report with its calls split by the tariff in force at each call's start.
struct TariffedGroup {
  CallGroup group;                  // as CallTotals adds it up
  std::vector<TariffShare> shares;  // they add up to the group's calls and pulses
};

enum class Fetched {
  kRequest,    // the request, marked active
  kNone,       // nothing due
  kMalformed,  // the oldest due request broke the form (store_request_form.h): finished at once
               // with status "malformed", never marked active; its id and texts are in the row
};

// What FetchDue found.
struct Due {
  Fetched fetched = Fetched::kNone;
  RequestRow request;  // the request handed out or finished (kRequest, kMalformed)
};

// What became of a call offered to the store.
enum class Stored { kStored, kAlreadyStored };

// A site the database knows: one that has calls or requests in it (Sites).
struct SiteCount {
  std::string site;  // empty for the rows stored before sites
  std::int64_t calls = 0;
  std::int64_t requests = 0;
};

// A call the module set aside in a record file rather than hand to the store: its fields as the
// line has them, kept in setaside_calls so a report can say what it leaves out. Never a row of
// calls; the record files stay the truth.
struct SetAsideCall {
  std::string site;
  std::string file;   // PACKET.BAD (its start does not exist) or PACKET.ERR (given up)
  std::string start;  // "MM-DD hh:mm" as printed: the line has no year, and the date may not exist
  std::int64_t durationSeconds = 0;
  std::int32_t pulses = 0;
  std::string extension;      // UTF-8
  std::string dialledNumber;  // UTF-8
  std::string origin;         // where its line came from, as a stored call's: one row per origin and site
  std::string seenAt;         // YYYY-MM-DD HH:MM:SS, local time of the host: when it was set aside
};

// The calls stored after a given one (CallsStoredAfter).
struct CallsAfter {
  std::vector<ListedCall> calls;
  std::int64_t lastId = 0;  // the id of the last of them; the one asked after when there are none
};

// A site's database: SQLite in a file (the default, nothing to set up) or a PostgreSQL server shared
// by the hosts of many sites. Both hold the same tables, brought up to date by the same numbered
// migrations. Not safe for use by two threads at once.
// Every operation answers an app::Result or an app::Outcome: its value, or the Failure that
// prevented it. A failed operation's message is the database's own words (no "database: " in front:
// the caller says what it was doing), its exit code 74. A failure means "cannot tell" wherever the
// answer is a question (HasOrigin): the database was busy, failing or away.
class Database {
 public:
  enum class OpenMode { kCreate, kExisting };

  // target: a SQLite file's path, or a PostgreSQL connection URI (postgresql:// or postgres://).
  // Opens (or creates) the database and brings its tables up to date. A failure's message begins
  // "database " and its exit code tells the kind: 64 a malformed URI or one that holds a password,
  // 77 credentials refused, 69 no PostgreSQL server there, 65 a schema newer than this centrala's,
  // 74 anything else. Nothing is written to the database in any of these.
  // site: the site this session works for. On a server every transaction sets centrala.site to it,
  // which the row-level policies of a shared server (migration 6) read; empty for a session of
  // every site, such as a report of all of them. A SQLite file has no use for it.
  static app::Result<std::unique_ptr<Database>> Open(const std::string& target, OpenMode mode, int busyTimeoutMs,
                                                     const std::string& site = {});
  // As Open with kExisting, for the commands that read: a SQLite file that is not there is refused
  // (66, "database TARGET does not exist") before anything is opened, so a mistyped path makes no
  // file; a server's database exists or not on the server, which says so.
  static app::Result<std::unique_ptr<Database>> OpenExisting(const std::string& target, int busyTimeoutMs,
                                                             const std::string& site);
  // Whether target names a PostgreSQL server rather than a SQLite file.
  static bool IsServer(std::string_view target);
  // Whether target is a SQLite file that is not there; a server's database is the server's to know.
  static bool IsMissingFile(const std::string& target);

  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // What the open could not do, which the store does without: an index of the reports that could
  // not be built, which the next open tries again. Empty when it did all. For the host's log.
  virtual std::string OpenWarning() const { return {}; }

  // kStored once the row is committed; kAlreadyStored when a call of the same origin was
  // committed before (nothing is written); a failure when the database is busy or failing (nothing
  // is written either). origin is unique among the calls of every site: where the call's line came
  // from (an empty origin is stored as none and never matches).
  virtual app::Result<Stored> StoreCall(const CallRow& call, const std::string& origin = {}) = 0;
  // Whether a call of this origin is committed; a failure when the database cannot tell.
  virtual app::Result<bool> HasOrigin(const std::string& origin) = 0;
  // Whether a call could be stored now: one small write committed (the schema's version written
  // as it is), so a locked, full, read-only or lost database fails it as StoreCall would. For a
  // host that holds calls back while the store fails.
  virtual app::Outcome Probe() = 0;

  // Adds a queued request for site; its id. A request whose texts break the form of
  // store_request_form.h fails ("request refused: ...") and nothing is written.
  virtual app::Result<std::int64_t> AddRequest(const std::string& site, const std::string& commandCode,
                                               const std::string& directoryNumber, const std::string& category) = 0;
  // The oldest request of site that is due (queued or retry), marked active; never one that another
  // host has in hand. attempts is 0 for a new one and the count kept for one handed out again.
  // Its texts are read at their stored length and judged by the form of store_request_form.h
  // before it is marked: one that breaks it is finished in the same transaction (kMalformed), so
  // no text that would cut or change the exchange's command is ever handed out, and never again.
  virtual app::Result<Due> FetchDue(const std::string& site) = 0;
  virtual app::Outcome MarkRetry(std::int64_t id, std::int32_t attempts) = 0;
  virtual app::Outcome ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) = 0;
  virtual app::Outcome Finish(std::int64_t id, std::int32_t attempts) = 0;
  // Requests of site left active by a run that ended before they were finished go back to the
  // queue, with their attempts kept. How many.
  virtual app::Result<std::int64_t> ReclaimActive(const std::string& site) = 0;

  // The reports: site names one site, empty means all of them.
  virtual app::Result<std::vector<CallRow>> Calls(const std::string& site) = 0;
  virtual app::Result<std::vector<RequestRow>> Requests(const std::string& site) = 0;
  virtual app::Result<std::int64_t> CallCount(const std::string& site) = 0;
  // The call stored last; none when there is none.
  virtual app::Result<std::optional<CallRow>> LastCall(const std::string& site) = 0;
  virtual app::Result<std::map<std::string, std::int64_t>> RequestsByState(const std::string& site) = 0;
  // The calls that pass filter, ordered by start, then by id (the order they were stored in).
  virtual app::Result<std::vector<ListedCall>> FindCalls(const CallFilter& filter) = 0;
  // The calls of the filter stored after the one whose id is afterId (0: all of them), in the
  // order they were stored, at most its limit. For following the calls as they come.
  virtual app::Result<CallsAfter> CallsStoredAfter(const CallFilter& filter, std::int64_t afterId) = 0;
  // The calls that pass filter (its limit aside) added up by in the database, one group per key,
  // ordered by key (by site, then extension, for kExtension).
  virtual app::Result<std::vector<CallGroup>> CallTotals(const CallFilter& filter, GroupBy by) = 0;

  // The names of extensions, one per extension of a site: set (a new one or in place of the old
  // one), remove (whether there was one), and list a site's, ordered by extension (site empty: every
  // site's, ordered by site, then extension).
  virtual app::Outcome SetExtensionName(const std::string& site, const std::string& extension,
                                        const std::string& name) = 0;
  virtual app::Result<bool> RemoveExtensionName(const std::string& site, const std::string& extension) = 0;
  virtual app::Result<std::vector<ExtensionName>> ExtensionNames(const std::string& site) = 0;

  // As SetExtensionName, and the extension counts to department from now on (empty: to none).
  // SetExtensionName alone keeps the department an extension has.
  virtual app::Outcome SetExtensionWithDepartment(const std::string& site, const std::string& extension,
                                                  const std::string& name, const std::string& department) = 0;
  // A tariff of its site from its time on, in place of one the site had from the same time.
  virtual app::Outcome AddTariff(const TariffRow& tariff) = 0;
  // site's tariffs (empty: every site's), by site, then from.
  virtual app::Result<std::vector<TariffRow>> Tariffs(const std::string& site) = 0;
  // CallTotals' groups, in its order, each with its calls split by the tariff of their site in
  // force at their start (the tariff with the latest from at or before the start), in one
  // statement, so the shares add up to the groups.
  virtual app::Result<std::vector<TariffedGroup>> CallTotalsByTariff(const CallFilter& filter, GroupBy by) = 0;

  // Every site that has calls or requests, with how many of each, ordered by the site's bytes. On a
  // shared server only the rows this session's role may see are counted.
  virtual app::Result<std::vector<SiteCount>> Sites() = 0;

  // The calls set aside: recorded once per site and origin (true when this added the row, false
  // when one of that origin was there, which is left as it is; an empty origin is refused), removed
  // by origin once the call is stored, or all of a file's when the file is emptied (how many), and
  // listed for a report: the filter's site, extension and number as for calls, its period on
  // seenAt (the start may not exist), ordered by seenAt, then as recorded.
  virtual app::Result<bool> RecordSetAside(const SetAsideCall& call) = 0;
  virtual app::Result<std::int64_t> RemoveSetAside(const std::string& site, const std::string& origin) = 0;
  virtual app::Result<std::int64_t> RemoveSetAsideOf(const std::string& site, const std::string& file) = 0;
  virtual app::Result<std::vector<SetAsideCall>> SetAsideCalls(const CallFilter& filter) = 0;

 protected:
  Database() = default;
};

}  // namespace store

#endif
