// The store's logic, once for both dialects: every operation's SQL, its transaction and what its
// rows mean, over the narrow connection of store_dialect.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "store/store_dialect.h"
#include "store/store_migrations.h"
#include "store/store_request_form.h"

namespace store {
namespace {

constexpr const char* kInsertCallName = "centrala_store_call";
constexpr const char* kInsertCall =
    "INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, received_at, origin, site) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
// A call's columns over calls c, in CallAt's order, its times as texts.
std::string CallColumns(const TimeSql& times) {
  return std::string(times.start) + ", c.duration_seconds, c.extension, c.dialled_number, c.pulses, " +
         times.receivedAt + ", c.site";
}
constexpr std::int64_t kNoLimit = INT64_MAX;  // a LIMIT both dialects take for none

// A statement's SQL as it is written, with its values: each value taken gets the next number, $1,
// $2, ..., so a condition goes into the SQL only when its filter is given, and its value is bound.
class Sql {
 public:
  Sql& operator+=(std::string_view text) {
    text_ += text;
    return *this;
  }
  // The placeholder of value, to be written into the SQL (more than once, if need be).
  std::string Value(std::string value) {
    values_.emplace_back(std::move(value));
    return "$" + std::to_string(values_.size());
  }
  std::string Value(std::int64_t value) {
    values_.emplace_back(value);
    return "CAST($" + std::to_string(values_.size()) + " AS BIGINT)";  // its cast tells PostgreSQL its type
  }
  std::unique_ptr<Statement> Prepare(Dialect& db) const {
    auto statement = db.Prepare(text_.c_str());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&values_[i])) {
        statement->Bind(index, *text);
      } else {
        statement->Bind(index, std::get<std::int64_t>(values_[i]));
      }
    }
    return statement;
  }

 private:
  std::string text_;
  std::vector<std::variant<std::string, std::int64_t>> values_;
};

// The conditions of the filters given, on calls c; none for a filter left empty, so that each
// condition can use an index, and a report of everything reads without any. A prefix is compared
// with substr, so "%" and "_" in it are plain characters; its casts tell PostgreSQL its type.
// inOrderStored: for reading on from an id, where the id is the way in; the extension is then
// compared as an expression, which no index takes, so that SQLite does not read every call of the
// extension through its index and sort them by id at every look.
std::vector<std::string> FilterConditions(Sql& sql, const CallFilter& filter, bool inOrderStored = false) {
  std::vector<std::string> conditions;
  if (!filter.site.empty()) conditions.push_back("c.site = " + sql.Value(filter.site));
  if (!filter.from.empty()) conditions.push_back("c.start >= " + sql.Value(filter.from));
  if (!filter.to.empty()) conditions.push_back("c.start <= " + sql.Value(filter.to));
  if (!filter.extension.empty()) {
    conditions.push_back((inOrderStored ? "c.extension || '' = " : "c.extension = ") + sql.Value(filter.extension));
  }
  if (!filter.numberPrefix.empty()) {
    const std::string prefix = "CAST(" + sql.Value(filter.numberPrefix) + " AS TEXT)";
    conditions.push_back("substr(c.dialled_number, 1, length(" + prefix + ")) = " + prefix);
  }
  return conditions;
}

// " WHERE " and the conditions joined by AND; nothing for none.
std::string Where(const std::vector<std::string>& conditions) {
  std::string where;
  for (const std::string& condition : conditions) where += (where.empty() ? " WHERE " : " AND ") + condition;
  return where;
}

app::Failure Failed(const Statement& statement) { return app::Failure::Io(statement.Why()); }

CallRow CallAt(const Statement& s) {
  return {s.Text(0), s.Int(1), s.Text(2), s.Text(3), static_cast<std::int32_t>(s.Int(4)), s.Text(5), s.Text(6)};
}

// Runs a statement that answers no rows.
app::Outcome Run(Statement& statement) {
  if (statement.Next() != Step::kDone) return Failed(statement);
  return std::nullopt;
}

// Every row of a statement, each as read reads it.
template <typename Row, typename Read>
app::Result<std::vector<Row>> Rows(Statement& statement, Read read) {
  std::vector<Row> rows;
  Step step;
  while ((step = statement.Next()) == Step::kRow) rows.push_back(read(statement));
  if (step != Step::kDone) return Failed(statement);
  return rows;
}

class SqlStore final : public Database {
 public:
  explicit SqlStore(std::unique_ptr<Dialect> dialect)
      : db_(std::move(dialect)),
        sql_(db_->Sql()),
        insertCall_(std::string(kInsertCall) + sql_.onExistingOrigin),
        callColumns_(CallColumns(*sql_.times)),
        listedCallColumns_(callColumns_ + ", coalesce(e.name, '')") {}

  app::Outcome Migrate();
  // Builds the dialect's later indexes that are missing or unfinished. A failure is no failure of
  // the store, which works without them, only more slowly: it is kept for OpenWarning, and the
  // next open tries again.
  void BuildLaterIndexes();
  std::string OpenWarning() const override { return openWarning_; }

  app::Result<Stored> StoreCall(const CallRow& call, const std::string& origin) override;
  app::Result<bool> HasOrigin(const std::string& origin) override;
  app::Outcome Probe() override;
  app::Result<std::int64_t> AddRequest(const std::string& site, const std::string& commandCode,
                                       const std::string& directoryNumber, const std::string& category) override;
  app::Result<Due> FetchDue(const std::string& site) override;
  app::Outcome MarkRetry(std::int64_t id, std::int32_t attempts) override;
  app::Outcome ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override;
  app::Outcome Finish(std::int64_t id, std::int32_t attempts) override;
  app::Result<std::int64_t> ReclaimActive(const std::string& site) override;
  app::Result<std::vector<CallRow>> Calls(const std::string& site) override;
  app::Result<std::vector<RequestRow>> Requests(const std::string& site) override;
  app::Result<std::int64_t> CallCount(const std::string& site) override;
  app::Result<std::optional<CallRow>> LastCall(const std::string& site) override;
  app::Result<std::map<std::string, std::int64_t>> RequestsByState(const std::string& site) override;
  app::Result<std::vector<ListedCall>> FindCalls(const CallFilter& filter) override;
  app::Result<CallsAfter> CallsStoredAfter(const CallFilter& filter, std::int64_t afterId) override;
  app::Result<std::vector<CallGroup>> CallTotals(const CallFilter& filter, GroupBy by) override;
  app::Outcome SetExtensionName(const std::string& site, const std::string& extension,
                                const std::string& name) override;
  app::Result<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override;
  app::Result<std::vector<ExtensionName>> ExtensionNames(const std::string& site) override;
  app::Outcome SetExtensionWithDepartment(const std::string& site, const std::string& extension,
                                          const std::string& name, const std::string& department) override;
  app::Outcome AddTariff(const TariffRow& tariff) override;
  app::Result<std::vector<TariffRow>> Tariffs(const std::string& site) override;
  app::Result<std::vector<TariffedGroup>> CallTotalsByTariff(const CallFilter& filter, GroupBy by) override;
  app::Result<std::vector<SiteCount>> Sites() override;
  app::Result<bool> RecordSetAside(const SetAsideCall& call) override;
  app::Result<std::int64_t> RemoveSetAside(const std::string& site, const std::string& origin) override;
  app::Result<std::int64_t> RemoveSetAsideOf(const std::string& site, const std::string& file) override;
  app::Result<std::vector<SetAsideCall>> SetAsideCalls(const CallFilter& filter) override;

 private:
  // One statement with its values, run in autocommit: an update of a request.
  app::Outcome Update(const char* sql, std::int64_t id, std::int32_t attempts, const std::string* status);
  // Marks the due request just read, inside FetchDue's transaction.
  app::Outcome Mark(Due& due);

  // One later index: missing, built; unfinished and no build under way, dropped and built again.
  app::Outcome BuildLater(const LaterIndex& index);
  enum class IndexState { kMissing, kUnfinished, kReady };
  app::Result<IndexState> StateOf(const LaterIndex& index);
  const char* OrderedAsBytes(const GroupSql& group) const;

  std::unique_ptr<Dialect> db_;
  const Phrases& sql_;
  const std::string insertCall_;
  const std::string callColumns_;        // CallColumns
  const std::string listedCallColumns_;  // and the extension's name, over calls c with names e
  std::string openWarning_;
};

app::Outcome SqlStore::Migrate() {
  // Reading the version takes no lock and writes nothing, so an up-to-date or a newer database is
  // left as it is, and a database another host is writing opens.
  app::Result<std::int64_t> version = db_->SchemaVersion();
  const auto newer = [&] {
    return app::Failure::Data("the database's schema is version " + std::to_string(*version) +
                              ", newer than this centrala's " + std::to_string(kSchemaVersion) +
                              "; use the centrala that made it");
  };
  if (!version) return version.failure();
  if (*version > kSchemaVersion) return newer();
  if (*version == kSchemaVersion) return std::nullopt;
  app::Outcome failed = db_->BeginMigration();
  // Another host may have migrated while this one waited for the lock: read the version again.
  if (!failed) {
    version = db_->SchemaVersion();
    if (!version) failed = version.failure();
  }
  if (!failed && *version > kSchemaVersion) failed = newer();
  for (auto step = failed ? kSchemaVersion : *version; !failed && step < kSchemaVersion; ++step) {
    failed = db_->RunScript(sql_.migrations[step]);
  }
  if (!failed) failed = db_->WriteSchemaVersion(kSchemaVersion);
  if (!failed) failed = db_->Execute("COMMIT");
  if (failed) db_->Rollback();
  return failed;
}

void SqlStore::BuildLaterIndexes() {
  for (const LaterIndex& index : sql_.laterIndexes) {
    if (app::Outcome failed = BuildLater(index)) {
      if (!openWarning_.empty()) openWarning_ += "; ";
      openWarning_ += std::string("the index ") + index.name + " could not be built (" + failed->message +
                      "): the reports read more calls until it is, which the next start tries again";
    }
  }
}

app::Result<SqlStore::IndexState> SqlStore::StateOf(const LaterIndex& index) {
  auto select = db_->Prepare(sql_.indexReady);
  select->Bind(1, std::string_view(index.name));
  const Step step = select->Next();
  if (step == Step::kDone) return IndexState::kMissing;
  if (step != Step::kRow) return Failed(*select);
  return select->Int(0) != 0 ? IndexState::kReady : IndexState::kUnfinished;
}

app::Outcome SqlStore::BuildLater(const LaterIndex& index) {
  app::Result<IndexState> state = StateOf(index);
  if (!state) return state.failure();
  if (*state == IndexState::kReady) return std::nullopt;
  if (*state == IndexState::kUnfinished) {
    // Another session is building it now (the lock is its), or a build was cut short and left it.
    // The state is read again under the lock, since a build may have ended in between.
    app::Outcome failed = db_->Execute("BEGIN");
    if (!failed) {
      auto hold = db_->Prepare(sql_.holdIndexBuilds);
      if (hold->Next() != Step::kDone) {
        db_->Rollback();
        return std::nullopt;  // a build under way, or a vacuum: a later open looks again
      }
      state = StateOf(index);
      if (!state) failed = state.failure();
    }
    if (!failed) failed = db_->Execute("COMMIT");
    if (failed) {
      db_->Rollback();
      return failed;
    }
    if (*state == IndexState::kReady) return std::nullopt;
    if (*state == IndexState::kUnfinished) {
      const std::string drop = std::string("DROP INDEX CONCURRENTLY IF EXISTS ") + index.name;
      if (app::Outcome dropped = db_->ExecuteAlone(drop.c_str())) return dropped;
    }
  }
  return db_->ExecuteAlone(index.create);
}

app::Result<Stored> SqlStore::StoreCall(const CallRow& call, const std::string& origin) {
  // One statement in autocommit: when it is done, the row is committed; when it fails, nothing is.
  // A row of the same origin is left as it is, and no row is added.
  if (app::Outcome failed = db_->Ready()) return *failed;
  Statement& insert = db_->Kept(kInsertCallName, insertCall_);
  insert.Bind(1, call.start);
  insert.Bind(2, call.durationSeconds);
  insert.Bind(3, call.extension);
  insert.Bind(4, call.dialledNumber);
  insert.Bind(5, std::int64_t{call.pulses});
  insert.Bind(6, call.receivedAt);
  if (origin.empty()) {
    insert.BindNull(7);
  } else {
    insert.Bind(7, origin);
  }
  insert.Bind(8, call.site);
  switch (insert.Next()) {
    case Step::kDone:
      return insert.Changes() == 1 ? Stored::kStored : Stored::kAlreadyStored;
    case Step::kOriginTaken:
      return Stored::kAlreadyStored;
    case Step::kRow:
    case Step::kFailed:
      break;
  }
  return Failed(insert);
}

app::Result<bool> SqlStore::HasOrigin(const std::string& origin) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare("SELECT 1 FROM calls WHERE origin = $1");
  select->Bind(1, origin);
  const Step step = select->Next();
  if (step == Step::kRow) return true;
  if (step == Step::kDone) return false;
  return Failed(*select);
}

app::Outcome SqlStore::Probe() {
  if (app::Outcome failed = db_->Ready()) return failed;
  return db_->RewriteSchemaVersion();
}

app::Result<std::int64_t> SqlStore::AddRequest(const std::string& site, const std::string& commandCode,
                                               const std::string& directoryNumber, const std::string& category) {
  if (const RequestField field = MalformedField(commandCode, directoryNumber, category);
      field != RequestField::kNone) {
    return app::Failure::Io("request refused: " + DescribeMalformed(field));
  }
  if (app::Outcome failed = db_->Ready()) return *failed;
  const std::string now = logging::LocalTimestampNow();
  auto insert = db_->Prepare(
      "INSERT INTO requests (command_code, directory_number, category, state, attempts, created_at, updated_at, site) "
      "VALUES ($1, $2, $3, 'queued', 0, $4, $4, $5) RETURNING id");
  insert->Bind(1, commandCode);
  insert->Bind(2, directoryNumber);
  insert->Bind(3, category);
  insert->Bind(4, now);
  insert->Bind(5, site);
  if (insert->Next() != Step::kRow) return Failed(*insert);
  const std::int64_t id = insert->Int(0);
  // Done only once the statement is: in autocommit, that is its commit.
  if (app::Outcome failed = Run(*insert)) return *failed;
  return id;
}

app::Result<Due> SqlStore::FetchDue(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  if (app::Outcome failed = db_->Execute(sql_.beginToTake)) return *failed;
  Due due;
  app::Outcome failed;
  {
    auto select = db_->Prepare(
        (std::string("SELECT id, command_code, directory_number, category, attempts, created_at FROM requests "
                     "WHERE site = $1 AND state IN ('queued', 'retry') ORDER BY id LIMIT 1") +
         sql_.holdDueRow)
            .c_str());
    select->Bind(1, site);
    const Step step = select->Next();
    if (step == Step::kRow) {
      RequestRow& r = due.request;
      r.id = select->Int(0);
      r.commandCode = select->WholeText(1);
      r.directoryNumber = select->WholeText(2);
      r.category = select->WholeText(3);
      r.attempts = static_cast<std::int32_t>(select->Int(4));
      r.createdAt = select->Text(5);
      r.site = site;
      r.updatedAt = logging::LocalTimestampNow();
    } else if (step != Step::kDone) {
      failed = Failed(*select);
    }
    if (step == Step::kRow) failed = Mark(due);
  }
  if (!failed) failed = db_->Execute("COMMIT");
  if (failed) {
    db_->Rollback();
    return *failed;
  }
  return due;
}

app::Outcome SqlStore::Mark(Due& due) {
  RequestRow& r = due.request;
  const bool malformed = MalformedField(r.commandCode, r.directoryNumber, r.category) != RequestField::kNone;
  std::unique_ptr<Statement> update;
  if (malformed) {
    r.state = kFinished;
    r.status = kStatusMalformed;
    update = db_->Prepare(
        "UPDATE requests SET state = 'finished', status = $3, finished_at = $2, updated_at = $2 WHERE id = $1");
    update->Bind(3, std::string_view(kStatusMalformed));
  } else {
    r.state = kActive;
    r.status.clear();
    update = db_->Prepare("UPDATE requests SET state = 'active', handed_out_at = $2, updated_at = $2 WHERE id = $1");
  }
  update->Bind(1, r.id);
  update->Bind(2, r.updatedAt);
  due.fetched = malformed ? Fetched::kMalformed : Fetched::kRequest;
  return Run(*update);
}

app::Outcome SqlStore::Update(const char* sql, std::int64_t id, std::int32_t attempts, const std::string* status) {
  if (app::Outcome failed = db_->Ready()) return failed;
  auto update = db_->Prepare(sql);
  update->Bind(1, id);
  update->Bind(2, std::int64_t{attempts});
  update->Bind(3, logging::LocalTimestampNow());
  if (status != nullptr) update->Bind(4, *status);
  return Run(*update);
}

app::Outcome SqlStore::MarkRetry(std::int64_t id, std::int32_t attempts) {
  return Update("UPDATE requests SET state = 'retry', attempts = $2, updated_at = $3 WHERE id = $1", id, attempts,
                nullptr);
}

app::Outcome SqlStore::ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) {
  return Update("UPDATE requests SET status = $4, attempts = $2, updated_at = $3 WHERE id = $1", id, attempts,
                &status);
}

app::Outcome SqlStore::Finish(std::int64_t id, std::int32_t attempts) {
  return Update(
      "UPDATE requests SET state = 'finished', status = COALESCE(status, 'ok'), attempts = $2, finished_at = $3, "
      "updated_at = $3 WHERE id = $1",
      id, attempts, nullptr);
}

app::Result<std::int64_t> SqlStore::ReclaimActive(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto update =
      db_->Prepare("UPDATE requests SET state = 'queued', updated_at = $1 WHERE site = $2 AND state = 'active'");
  update->Bind(1, logging::LocalTimestampNow());
  update->Bind(2, site);
  if (app::Outcome failed = Run(*update)) return *failed;
  return update->Changes();
}

app::Result<std::vector<CallRow>> SqlStore::Calls(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select =
      db_->Prepare(("SELECT " + callColumns_ + " FROM calls c WHERE $1 = '' OR c.site = $1 ORDER BY c.id").c_str());
  select->Bind(1, site);
  return Rows<CallRow>(*select, CallAt);
}

app::Result<std::vector<RequestRow>> SqlStore::Requests(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare(
      "SELECT id, command_code, directory_number, category, state, status, attempts, created_at, updated_at, site "
      "FROM requests WHERE $1 = '' OR site = $1 ORDER BY id");
  select->Bind(1, site);
  return Rows<RequestRow>(*select, [](const Statement& s) {
    return RequestRow{s.Int(0),  s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5),
                      static_cast<std::int32_t>(s.Int(6)), s.Text(7), s.Text(8), s.Text(9)};
  });
}

app::Result<std::int64_t> SqlStore::CallCount(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare("SELECT count(*) FROM calls WHERE $1 = '' OR site = $1");
  select->Bind(1, site);
  if (select->Next() != Step::kRow) return Failed(*select);
  return select->Int(0);
}

app::Result<std::optional<CallRow>> SqlStore::LastCall(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare(
      ("SELECT " + callColumns_ + " FROM calls c WHERE $1 = '' OR c.site = $1 ORDER BY c.id DESC LIMIT 1").c_str());
  select->Bind(1, site);
  const Step step = select->Next();
  if (step == Step::kRow) return std::optional<CallRow>(CallAt(*select));
  if (step == Step::kDone) return std::optional<CallRow>();
  return Failed(*select);
}

app::Result<std::map<std::string, std::int64_t>> SqlStore::RequestsByState(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare("SELECT state, count(*) FROM requests WHERE $1 = '' OR site = $1 GROUP BY state");
  select->Bind(1, site);
  std::map<std::string, std::int64_t> counts;
  Step step;
  while ((step = select->Next()) == Step::kRow) counts[select->Text(0)] = select->Int(1);
  if (step != Step::kDone) return Failed(*select);
  return counts;
}

app::Result<std::vector<ListedCall>> SqlStore::FindCalls(const CallFilter& filter) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  Sql sql;
  const std::string where = Where(FilterConditions(sql, filter));
  sql += "SELECT " + listedCallColumns_ + " FROM " + kCallsWithNamesSql + where + " ORDER BY c.start, c.id LIMIT " +
         sql.Value(filter.limit > 0 ? filter.limit : kNoLimit);
  auto select = sql.Prepare(*db_);
  return Rows<ListedCall>(*select, [](const Statement& s) { return ListedCall{CallAt(s), s.Text(7)}; });
}

app::Result<CallsAfter> SqlStore::CallsStoredAfter(const CallFilter& filter, std::int64_t afterId) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  Sql sql;
  std::vector<std::string> conditions = FilterConditions(sql, filter, /*inOrderStored=*/true);
  conditions.push_back("c.id > " + sql.Value(afterId));
  const std::string where = Where(conditions);
  sql += "SELECT " + listedCallColumns_ + ", c.id FROM " + kCallsWithNamesSql + where + " ORDER BY c.id LIMIT " +
         sql.Value(filter.limit > 0 ? filter.limit : kNoLimit);
  auto select = sql.Prepare(*db_);
  CallsAfter after;
  after.lastId = afterId;
  Step step;
  while ((step = select->Next()) == Step::kRow) {
    after.calls.push_back({CallAt(*select), select->Text(7)});
    after.lastId = select->Int(8);
  }
  if (step != Step::kDone) return Failed(*select);
  return after;
}

// After a group's key in ORDER BY: what orders it by its bytes. A time's key is digits and dashes
// of one width, which every collation orders as their bytes; ordering it as the GROUP BY does lets
// PostgreSQL share the work among its workers, which a sort by another collation prevents.
const char* SqlStore::OrderedAsBytes(const GroupSql& group) const {
  return group.timeKey != nullptr ? "" : sql_.bytewise;
}

app::Result<std::vector<CallGroup>> SqlStore::CallTotals(const CallFilter& filter, GroupBy by) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  // The calls are added up from calls alone, as a plain GROUP BY does. Groups with names are
  // grouped first and joined to the names afterwards, once per group. The groups are ordered by
  // their keys' bytes: in SQLite the order of GROUP BY itself, in PostgreSQL a sort of the groups
  // (grouping by the collated key instead makes it sort every call rather than hash them).
  const GroupSql& group = GroupSqlOf(by);
  const std::string groupKey = KeyOf(group, *sql_.times);
  Sql sql;
  const std::string where = Where(FilterConditions(sql, filter));
  // The calls of each extension of a site, added up from calls alone.
  const std::string perExtension =
      "(SELECT " + groupKey +
      " AS key, c.site AS site, count(*) AS calls, sum(c.duration_seconds) AS duration, sum(c.pulses) AS pulses "
      "FROM calls c" +
      where + " GROUP BY c.site, " + groupKey + ") t";
  if (group.byDepartment) {
    // PostgreSQL's sums of sums are numeric, hence the casts.
    sql += std::string(
               "SELECT coalesce(e.department, ''), CAST('' AS TEXT), CAST('' AS TEXT), CAST(sum(t.calls) AS BIGINT), "
               "CAST(sum(t.duration) AS BIGINT), CAST(sum(t.pulses) AS BIGINT), CAST('' AS TEXT) FROM ") +
           perExtension + " LEFT JOIN extensions e ON e.site = t.site AND e.extension = t.key" +
           " GROUP BY coalesce(e.department, '') ORDER BY coalesce(e.department, '')" + sql_.bytewise;
  } else if (group.perSite) {
    sql += std::string("SELECT t.key, t.site, ") + (group.named ? "coalesce(e.name, '')" : "CAST('' AS TEXT)") +
           ", t.calls, t.duration, t.pulses, " + (group.named ? "coalesce(e.department, '')" : "CAST('' AS TEXT)") +
           " FROM " + perExtension;
    if (group.named) sql += " LEFT JOIN extensions e ON e.site = t.site AND e.extension = t.key";
    sql += std::string(" ORDER BY t.site") + sql_.bytewise + ", t.key" + sql_.bytewise;
  } else {
    sql += "SELECT " + groupKey +
           ", CAST('' AS TEXT), CAST('' AS TEXT), count(*), sum(c.duration_seconds), sum(c.pulses), CAST('' AS TEXT) "
           "FROM calls c" +
           where + " GROUP BY " + groupKey + " ORDER BY " + groupKey + OrderedAsBytes(group);
  }
  auto select = sql.Prepare(*db_);
  return Rows<CallGroup>(*select, [](const Statement& s) {
    return CallGroup{s.Text(0), s.Text(1), s.Int(3), s.Int(4), s.Int(5), s.Text(2), s.Text(6)};
  });
}

app::Outcome SqlStore::SetExtensionName(const std::string& site, const std::string& extension,
                                        const std::string& name) {
  if (app::Outcome failed = db_->Ready()) return failed;
  auto upsert = db_->Prepare(
      "INSERT INTO extensions (site, extension, name) VALUES ($1, $2, $3) "
      "ON CONFLICT (site, extension) DO UPDATE SET name = excluded.name");
  upsert->Bind(1, site);
  upsert->Bind(2, extension);
  upsert->Bind(3, name);
  return Run(*upsert);
}

app::Result<bool> SqlStore::RemoveExtensionName(const std::string& site, const std::string& extension) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto remove = db_->Prepare("DELETE FROM extensions WHERE site = $1 AND extension = $2");
  remove->Bind(1, site);
  remove->Bind(2, extension);
  if (app::Outcome failed = Run(*remove)) return *failed;
  return remove->Changes() > 0;
}

app::Result<std::vector<ExtensionName>> SqlStore::ExtensionNames(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare((std::string("SELECT site, extension, name, department FROM extensions WHERE $1 = '' OR "
                                          "site = $1 ORDER BY site") +
                              sql_.bytewise + ", extension" + sql_.bytewise)
                                 .c_str());
  select->Bind(1, site);
  return Rows<ExtensionName>(*select, [](const Statement& s) {
    return ExtensionName{s.Text(0), s.Text(1), s.Text(2), s.Text(3)};
  });
}

app::Outcome SqlStore::SetExtensionWithDepartment(const std::string& site, const std::string& extension,
                                                  const std::string& name, const std::string& department) {
  if (app::Outcome failed = db_->Ready()) return failed;
  auto upsert = db_->Prepare(
      "INSERT INTO extensions (site, extension, name, department) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (site, extension) DO UPDATE SET name = excluded.name, department = excluded.department");
  upsert->Bind(1, site);
  upsert->Bind(2, extension);
  upsert->Bind(3, name);
  upsert->Bind(4, department);
  return Run(*upsert);
}

app::Outcome SqlStore::AddTariff(const TariffRow& tariff) {
  if (app::Outcome failed = db_->Ready()) return failed;
  auto upsert = db_->Prepare(
      "INSERT INTO tariffs (site, valid_from, price_per_pulse, currency) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (site, valid_from) DO UPDATE SET price_per_pulse = excluded.price_per_pulse, "
      "currency = excluded.currency");
  upsert->Bind(1, tariff.site);
  upsert->Bind(2, tariff.from);
  upsert->Bind(3, tariff.pricePerPulse);
  upsert->Bind(4, tariff.currency);
  return Run(*upsert);
}

app::Result<std::vector<TariffRow>> SqlStore::Tariffs(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  Sql sql;
  sql += "SELECT site, valid_from, price_per_pulse, currency FROM tariffs";
  if (!site.empty()) sql += " WHERE site = " + sql.Value(site);
  sql += std::string(" ORDER BY site") + sql_.bytewise + ", valid_from";
  auto select = sql.Prepare(*db_);
  return Rows<TariffRow>(*select, [](const Statement& s) {
    return TariffRow{s.Text(0), s.Text(1), s.Int(2), s.Text(3)};
  });
}

app::Result<std::vector<TariffedGroup>> SqlStore::CallTotalsByTariff(const CallFilter& filter, GroupBy by) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  const GroupSql& group = GroupSqlOf(by);
  // CallTotals' groups split further by the tariff. Each call's tariff is found by its site and
  // start; the calls are added up by site, key and tariff from calls alone, and only those groups
  // are joined to the tariffs (and the extensions), then added up into the report's groups and
  // their shares. A group's rows come together, since the groups' order comes first.
  Sql sql;
  const std::string where = Where(FilterConditions(sql, filter));
  const bool joinsExtensions = group.named || group.byDepartment;
  const bool perSite = group.perSite && !group.byDepartment;
  const std::string key = group.byDepartment ? "coalesce(e.department, '')" : "g.key";
  const std::string none = "CAST('' AS TEXT)";
  const std::string name = group.named ? "coalesce(e.name, '')" : none;
  const std::string department = group.named ? "coalesce(e.department, '')" : none;
  const std::string tariff = "t.site, t.valid_from, t.price_per_pulse, t.currency";
  std::string groupBy = key;
  if (perSite) groupBy += ", g.site";
  if (group.named) groupBy += ", " + name + ", " + department;
  sql += "SELECT " + key + ", " + (perSite ? std::string("g.site") : none) + ", " + name +
         ", CAST(sum(g.calls) AS BIGINT), CAST(sum(g.duration) AS BIGINT), CAST(sum(g.pulses) AS BIGINT), " +
         department + ", " + tariff +
         " FROM (SELECT p.site AS site, p.key AS key, p.tariff_from AS tariff_from, count(*) AS calls, "
         "sum(p.duration) AS duration, sum(p.pulses) AS pulses FROM (SELECT " +
         KeyOf(group, *sql_.times) + " AS key, c.site AS site, c.duration_seconds AS duration, c.pulses AS pulses, " +
         TariffFromSql(*sql_.times) + " AS tariff_from FROM calls c" + where +
         ") p GROUP BY p.site, p.key, p.tariff_from) g LEFT JOIN tariffs t ON t.site = g.site AND t.valid_from = "
         "g.tariff_from";
  if (joinsExtensions) sql += " LEFT JOIN extensions e ON e.site = g.site AND e.extension = g.key";
  sql += " GROUP BY " + groupBy + ", " + tariff + " ORDER BY " +
         (perSite ? "g.site" + std::string(sql_.bytewise) + ", " : "") + key + OrderedAsBytes(group) +
         ", coalesce(t.site, '')" + sql_.bytewise + ", coalesce(t.valid_from, '')";
  auto select = sql.Prepare(*db_);
  std::vector<TariffedGroup> groups;
  Step step;
  while ((step = select->Next()) == Step::kRow) {
    const Statement& s = *select;
    if (groups.empty() || groups.back().group.key != s.Text(0) || groups.back().group.site != s.Text(1)) {
      groups.push_back({CallGroup{s.Text(0), s.Text(1), 0, 0, 0, s.Text(2), s.Text(6)}, {}});
    }
    TariffedGroup& at = groups.back();
    TariffShare share{std::nullopt, s.Int(3), s.Int(5)};
    // valid_from is never empty in a stored tariff: empty is the NULL of a call without one.
    if (!s.Text(8).empty()) share.tariff = TariffRow{s.Text(7), s.Text(8), s.Int(9), s.Text(10)};
    at.group.calls += share.calls;
    at.group.durationSeconds += s.Int(4);
    at.group.pulses += share.pulses;
    at.shares.push_back(std::move(share));
  }
  if (step != Step::kDone) return Failed(*select);
  return groups;
}

app::Result<std::vector<SiteCount>> SqlStore::Sites() {
  if (app::Outcome failed = db_->Ready()) return *failed;
  // Each table is counted by its site index; PostgreSQL's sum of counts is numeric, hence the casts.
  auto select =
      db_->Prepare((std::string("SELECT site, CAST(sum(calls) AS BIGINT), CAST(sum(requests) AS BIGINT) FROM ("
                                "SELECT site, count(*) AS calls, 0 AS requests FROM calls GROUP BY site UNION ALL "
                                "SELECT site, 0 AS calls, count(*) AS requests FROM requests GROUP BY site) AS counted "
                                "GROUP BY site ORDER BY site") +
                    sql_.bytewise)
                       .c_str());
  return Rows<SiteCount>(*select, [](const Statement& s) { return SiteCount{s.Text(0), s.Int(1), s.Int(2)}; });
}

// A row of setaside_calls is one per site and origin: a call seen set aside again (a replayed
// pass, a capture replayed, a restart) finds its row there and leaves it as it was.
app::Result<bool> SqlStore::RecordSetAside(const SetAsideCall& call) {
  if (call.origin.empty()) return app::Failure::Io("a call set aside needs its origin to be recorded");
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto insert = db_->Prepare(
      "INSERT INTO setaside_calls (site, file, start, duration_seconds, pulses, extension, dialled_number, origin, "
      "seen_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (site, origin) DO NOTHING");
  insert->Bind(1, call.site);
  insert->Bind(2, call.file);
  insert->Bind(3, call.start);
  insert->Bind(4, call.durationSeconds);
  insert->Bind(5, std::int64_t{call.pulses});
  insert->Bind(6, call.extension);
  insert->Bind(7, call.dialledNumber);
  insert->Bind(8, call.origin);
  insert->Bind(9, call.seenAt);
  if (app::Outcome failed = Run(*insert)) return *failed;
  return insert->Changes() == 1;
}

app::Result<std::int64_t> SqlStore::RemoveSetAside(const std::string& site, const std::string& origin) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto remove = db_->Prepare("DELETE FROM setaside_calls WHERE site = $1 AND origin = $2");
  remove->Bind(1, site);
  remove->Bind(2, origin);
  if (app::Outcome failed = Run(*remove)) return *failed;
  return remove->Changes();
}

app::Result<std::int64_t> SqlStore::RemoveSetAsideOf(const std::string& site, const std::string& file) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto remove = db_->Prepare("DELETE FROM setaside_calls WHERE site = $1 AND file = $2");
  remove->Bind(1, site);
  remove->Bind(2, file);
  if (app::Outcome failed = Run(*remove)) return *failed;
  return remove->Changes();
}

app::Result<std::vector<SetAsideCall>> SqlStore::SetAsideCalls(const CallFilter& filter) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  // The filter's conditions as for calls, its period on seen_at: a set-aside start may not exist.
  Sql sql;
  std::vector<std::string> conditions;
  if (!filter.site.empty()) conditions.push_back("s.site = " + sql.Value(filter.site));
  if (!filter.from.empty()) conditions.push_back("s.seen_at >= " + sql.Value(filter.from));
  if (!filter.to.empty()) conditions.push_back("s.seen_at <= " + sql.Value(filter.to));
  if (!filter.extension.empty()) conditions.push_back("s.extension = " + sql.Value(filter.extension));
  if (!filter.numberPrefix.empty()) {
    const std::string prefix = "CAST(" + sql.Value(filter.numberPrefix) + " AS TEXT)";
    conditions.push_back("substr(s.dialled_number, 1, length(" + prefix + ")) = " + prefix);
  }
  sql +=
      "SELECT site, file, start, duration_seconds, pulses, extension, dialled_number, origin, seen_at "
      "FROM setaside_calls s" +
      Where(conditions) + " ORDER BY s.seen_at, s.id";
  auto select = sql.Prepare(*db_);
  return Rows<SetAsideCall>(*select, [](const Statement& s) {
    return SetAsideCall{s.Text(0), s.Text(1), s.Text(2), s.Int(3), static_cast<std::int32_t>(s.Int(4)),
                        s.Text(5), s.Text(6), s.Text(7), s.Text(8)};
  });
}

}  // namespace

app::Result<std::unique_ptr<Database>> StoreOver(std::unique_ptr<Dialect> dialect, const std::string& name) {
  auto store = std::make_unique<SqlStore>(std::move(dialect));
  if (app::Outcome failed = store->Migrate()) return app::Failure{failed->exitCode, name + ": " + failed->message};
  store->BuildLaterIndexes();
  return std::unique_ptr<Database>(std::move(store));
}

}  // namespace store
