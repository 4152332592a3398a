// The store's logic, once for both dialects: every operation's SQL, its transaction and what its
// rows mean, over the narrow connection of store_dialect.h.
#include <cstdint>
#include <utility>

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
constexpr const char* kCallColumns = "start, duration_seconds, extension, dialled_number, pulses, received_at, site";
// The filter's conditions on calls c, its values bound as $1 to $5. A prefix is compared with
// substr, so "%" and "_" in it are plain characters; its casts tell PostgreSQL its type.
constexpr const char* kCallFilterSql =
    "($1 = '' OR c.site = $1) AND ($2 = '' OR c.start >= $2) AND ($3 = '' OR c.start <= $3) AND "
    "($4 = '' OR c.extension = $4) AND "
    "(CAST($5 AS TEXT) = '' OR substr(c.dialled_number, 1, length(CAST($5 AS TEXT))) = CAST($5 AS TEXT))";
constexpr const char* kListedCallColumns =
    "c.start, c.duration_seconds, c.extension, c.dialled_number, c.pulses, c.received_at, c.site, "
    "coalesce(e.name, '')";
constexpr std::int64_t kNoLimit = INT64_MAX;  // a LIMIT both dialects take for none

app::Failure Failed(const Statement& statement) { return app::Failure::Io(statement.Why()); }

CallRow CallAt(const Statement& s) {
  return {s.Text(0), s.Int(1), s.Text(2), s.Text(3), static_cast<std::int32_t>(s.Int(4)), s.Text(5), s.Text(6)};
}

void BindFilter(Statement& statement, const CallFilter& filter) {
  statement.Bind(1, filter.site);
  statement.Bind(2, filter.from);
  statement.Bind(3, filter.to);
  statement.Bind(4, filter.extension);
  statement.Bind(5, filter.numberPrefix);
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
      : db_(std::move(dialect)), sql_(db_->Sql()), insertCall_(std::string(kInsertCall) + sql_.onExistingOrigin) {}

  app::Outcome Migrate();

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

 private:
  // One statement with its values, run in autocommit: an update of a request.
  app::Outcome Update(const char* sql, std::int64_t id, std::int32_t attempts, const std::string* status);
  // Marks the due request just read, inside FetchDue's transaction.
  app::Outcome Mark(Due& due);

  std::unique_ptr<Dialect> db_;
  const Phrases& sql_;
  const std::string insertCall_;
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
  auto update = db_->Prepare("UPDATE requests SET state = 'queued', updated_at = $1 WHERE site = $2 AND state = 'active'");
  update->Bind(1, logging::LocalTimestampNow());
  update->Bind(2, site);
  if (app::Outcome failed = Run(*update)) return *failed;
  return update->Changes();
}

app::Result<std::vector<CallRow>> SqlStore::Calls(const std::string& site) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  auto select = db_->Prepare(
      (std::string("SELECT ") + kCallColumns + " FROM calls WHERE $1 = '' OR site = $1 ORDER BY id").c_str());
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
      (std::string("SELECT ") + kCallColumns + " FROM calls WHERE $1 = '' OR site = $1 ORDER BY id DESC LIMIT 1")
          .c_str());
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
  const std::string sql = std::string("SELECT ") + kListedCallColumns + " FROM " + kCallsWithNamesSql + " WHERE " +
                          kCallFilterSql + " ORDER BY c.start, c.id LIMIT CAST($6 AS BIGINT)";
  auto select = db_->Prepare(sql.c_str());
  BindFilter(*select, filter);
  select->Bind(6, filter.limit > 0 ? filter.limit : kNoLimit);
  return Rows<ListedCall>(*select, [](const Statement& s) { return ListedCall{CallAt(s), s.Text(7)}; });
}

app::Result<CallsAfter> SqlStore::CallsStoredAfter(const CallFilter& filter, std::int64_t afterId) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  const std::string sql = std::string("SELECT ") + kListedCallColumns + ", c.id FROM " + kCallsWithNamesSql +
                          " WHERE " + kCallFilterSql +
                          " AND c.id > CAST($7 AS BIGINT) ORDER BY c.id LIMIT CAST($6 AS BIGINT)";
  auto select = db_->Prepare(sql.c_str());
  BindFilter(*select, filter);
  select->Bind(6, filter.limit > 0 ? filter.limit : kNoLimit);
  select->Bind(7, afterId);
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

app::Result<std::vector<CallGroup>> SqlStore::CallTotals(const CallFilter& filter, GroupBy by) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  const GroupSql& group = GroupSqlOf(by);
  const std::string sql = std::string("SELECT ") + group.key + ", CAST(" + group.site + " AS TEXT), CAST(" +
                          group.name + " AS TEXT), count(*), sum(c.duration_seconds), sum(c.pulses), CAST(" +
                          group.department + " AS TEXT) FROM " + kCallsWithNamesSql + " WHERE " + kCallFilterSql +
                          " GROUP BY " + group.groupBy + " ORDER BY " + group.*sql_.groupOrder;
  auto select = db_->Prepare(sql.c_str());
  BindFilter(*select, filter);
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
  auto select = db_->Prepare(
      (std::string("SELECT site, extension, name, department FROM extensions WHERE site = $1 ORDER BY extension") +
       sql_.bytewise)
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
  auto select = db_->Prepare((std::string("SELECT site, valid_from, price_per_pulse, currency FROM tariffs "
                                          "WHERE $1 = '' OR site = $1 ORDER BY site") +
                              sql_.bytewise + ", valid_from")
                                 .c_str());
  select->Bind(1, site);
  return Rows<TariffRow>(*select, [](const Statement& s) {
    return TariffRow{s.Text(0), s.Text(1), s.Int(2), s.Text(3)};
  });
}

app::Result<std::vector<TariffedGroup>> SqlStore::CallTotalsByTariff(const CallFilter& filter, GroupBy by) {
  if (app::Outcome failed = db_->Ready()) return *failed;
  const GroupSql& group = GroupSqlOf(by);
  // CallTotals' statement, its groups split further by the tariff; a group's rows come together,
  // since the groups' order comes first.
  const std::string sql = std::string("SELECT ") + group.key + ", CAST(" + group.site + " AS TEXT), CAST(" +
                          group.name + " AS TEXT), count(*), sum(c.duration_seconds), sum(c.pulses), CAST(" +
                          group.department + " AS TEXT), t.site, t.valid_from, t.price_per_pulse, t.currency FROM " +
                          kCallsWithNamesSql + kCallsWithTariffsSql + " WHERE " + kCallFilterSql + " GROUP BY " +
                          group.groupBy + ", t.site, t.valid_from, t.price_per_pulse, t.currency ORDER BY " +
                          group.*sql_.groupOrder + ", coalesce(t.site, '')" + sql_.bytewise +
                          ", coalesce(t.valid_from, '')";
  auto select = db_->Prepare(sql.c_str());
  BindFilter(*select, filter);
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

}  // namespace

app::Result<std::unique_ptr<Database>> StoreOver(std::unique_ptr<Dialect> dialect, const std::string& name) {
  auto store = std::make_unique<SqlStore>(std::move(dialect));
  if (app::Outcome failed = store->Migrate()) return app::Failure{failed->exitCode, name + ": " + failed->message};
  return std::unique_ptr<Database>(std::move(store));
}

}  // namespace store
