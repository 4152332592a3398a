// The store's schema in both dialects: migration N brings the tables from version N-1 to N, and the
// SQLite and PostgreSQL steps of one number make the same tables, columns and indexes; only the
// PostgreSQL step 6 adds what a file has no use for (the roles' tables and policies of a shared
// server). A new migration is added to both lists at once; the static_assert keeps them the same
// length.
// SQLite keeps the version in PRAGMA user_version, PostgreSQL in the table schema_version (one row).
#ifndef CENTRALA_APP_STORE_STORE_MIGRATIONS_H
#define CENTRALA_APP_STORE_STORE_MIGRATIONS_H

#include <iterator>

namespace store {

inline constexpr const char* kSqliteMigrations[] = {
    // 1: the calls and the requests.
    R"sql(
CREATE TABLE IF NOT EXISTS calls (
  id INTEGER PRIMARY KEY,
  start TEXT NOT NULL,
  duration_seconds INTEGER NOT NULL,
  extension TEXT NOT NULL,
  dialled_number TEXT NOT NULL,
  pulses INTEGER NOT NULL,
  received_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS requests (
  id INTEGER PRIMARY KEY,
  command_code TEXT NOT NULL,
  directory_number TEXT NOT NULL,
  category TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'active', 'retry', 'finished')),
  status TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  handed_out_at TEXT,
  finished_at TEXT,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS requests_due ON requests (state, id);
)sql",
    // 2: where each call's line came from, so a replayed line is never stored twice. Calls stored
    // before have none.
    R"sql(
ALTER TABLE calls ADD COLUMN origin TEXT;
CREATE UNIQUE INDEX calls_origin ON calls (origin);
)sql",
    // 3: the site of each call and request, for a store that several exchanges share. Rows from
    // before have the empty site.
    R"sql(
ALTER TABLE calls ADD COLUMN site TEXT NOT NULL DEFAULT '';
ALTER TABLE requests ADD COLUMN site TEXT NOT NULL DEFAULT '';
CREATE INDEX calls_site ON calls (site, id);
DROP INDEX requests_due;
CREATE INDEX requests_due ON requests (site, state, id);
)sql",
    // 4: the names the operator gives a site's extensions ("Reception"), shown beside them.
    R"sql(
CREATE TABLE extensions (
  site TEXT NOT NULL,
  extension TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (site, extension)
);
)sql",
    // 5: the form of a request's texts (store_request_form.h) as a constraint, so that nothing
    // that writes the file can queue a text that would cut or change the exchange's command: a
    // text of digits or letters, its stored length in bytes that of its characters before any
    // NUL. A finished request is history and keeps its texts; a request not finished that breaks
    // the form is finished here first, as the host would finish it ("malformed"), so that no row
    // makes the migration fail. SQLite adds no CHECK to a table: it is made again, ids kept.
    R"sql(
UPDATE requests SET state = 'finished', status = 'malformed',
  finished_at = strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'),
  updated_at = strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')
WHERE state <> 'finished' AND NOT (
  typeof(command_code) = 'text' AND length(command_code) BETWEEN 1 AND 4
  AND length(CAST(command_code AS BLOB)) = length(command_code) AND command_code NOT GLOB '*[^0-9]*'
  AND typeof(directory_number) = 'text' AND length(directory_number) BETWEEN 1 AND 16
  AND length(CAST(directory_number AS BLOB)) = length(directory_number) AND directory_number NOT GLOB '*[^0-9]*'
  AND typeof(category) = 'text' AND length(category) BETWEEN 1 AND 8
  AND length(CAST(category AS BLOB)) = length(category) AND category NOT GLOB '*[^0-9A-Za-z]*');
CREATE TABLE requests_checked (
  id INTEGER PRIMARY KEY,
  command_code TEXT NOT NULL,
  directory_number TEXT NOT NULL,
  category TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'active', 'retry', 'finished')),
  status TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  handed_out_at TEXT,
  finished_at TEXT,
  updated_at TEXT NOT NULL,
  site TEXT NOT NULL DEFAULT '',
  CONSTRAINT requests_form CHECK (state = 'finished' OR (
    typeof(command_code) = 'text' AND length(command_code) BETWEEN 1 AND 4
    AND length(CAST(command_code AS BLOB)) = length(command_code) AND command_code NOT GLOB '*[^0-9]*'
    AND typeof(directory_number) = 'text' AND length(directory_number) BETWEEN 1 AND 16
    AND length(CAST(directory_number AS BLOB)) = length(directory_number) AND directory_number NOT GLOB '*[^0-9]*'
    AND typeof(category) = 'text' AND length(category) BETWEEN 1 AND 8
    AND length(CAST(category AS BLOB)) = length(category) AND category NOT GLOB '*[^0-9A-Za-z]*'))
);
INSERT INTO requests_checked (id, command_code, directory_number, category, state, status, attempts, created_at,
                              handed_out_at, finished_at, updated_at, site)
  SELECT id, command_code, directory_number, category, state, status, attempts, created_at, handed_out_at,
         finished_at, updated_at, site FROM requests;
DROP TABLE requests;
ALTER TABLE requests_checked RENAME TO requests;
CREATE INDEX requests_due ON requests (site, state, id);
)sql",
    // 6: nothing. The PostgreSQL step keeps the sites of one server apart by its roles; a SQLite
    // file has no roles, and whoever may write it may write every row.
    R"sql(
SELECT 1;
)sql",
    // 7: the indexes of the reports' filters. A period (start) with a site or without one, and an
    // extension with its period: each filter and the pairs the reports give lead an index, so a
    // month of one extension reads its few calls and no others. Without a site the site cannot
    // lead, since a file of one site and a report of all sites give none; calls_site (site, id)
    // stays for the calls of a site in the order stored.
    R"sql(
CREATE INDEX IF NOT EXISTS calls_start ON calls (start);
CREATE INDEX IF NOT EXISTS calls_site_start ON calls (site, start);
CREATE INDEX IF NOT EXISTS calls_extension_start ON calls (extension, start);
)sql",
    // 8: the department (cost centre) of each named extension, '' for none; and the tariffs of each
    // site, each in force from its time until the site's next one.
    R"sql(
ALTER TABLE extensions ADD COLUMN department TEXT NOT NULL DEFAULT '';
CREATE TABLE tariffs (
  site TEXT NOT NULL,
  valid_from TEXT NOT NULL,
  price_per_pulse INTEGER NOT NULL CHECK (price_per_pulse >= 0),
  currency TEXT NOT NULL,
  PRIMARY KEY (site, valid_from)
);
)sql",
    // 9: the calls the module set aside in PACKET.BAD or PACKET.ERR, their fields as the line had
    // them, so a report can say what it leaves out. Apart from calls: none of them is stored.
    R"sql(
CREATE TABLE setaside_calls (
  id INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  file TEXT NOT NULL,
  start TEXT NOT NULL,
  duration_seconds INTEGER NOT NULL,
  pulses INTEGER NOT NULL,
  extension TEXT NOT NULL,
  dialled_number TEXT NOT NULL,
  origin TEXT NOT NULL,
  seen_at TEXT NOT NULL
);
CREATE UNIQUE INDEX setaside_origin ON setaside_calls (site, origin);
CREATE INDEX setaside_seen ON setaside_calls (site, seen_at);
)sql",
    // 10: SQLite keeps its times as the texts YYYY-MM-DD HH:MM:SS, which is its way.
    R"sql(
SELECT 1;
)sql",
};

// The same steps for PostgreSQL. Ids are identity columns (bigint). The calls' times were texts of
// the same form as in SQLite until step 10 made them timestamps; the store reads them back as those
// texts (kPostgresTimes), so both stores hand back the same rows.
inline constexpr const char* kPostgresMigrations[] = {
    // 1
    R"sql(
CREATE TABLE IF NOT EXISTS calls (
  id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  start text NOT NULL,
  duration_seconds bigint NOT NULL,
  extension text NOT NULL,
  dialled_number text NOT NULL,
  pulses integer NOT NULL,
  received_at text NOT NULL
);
CREATE TABLE IF NOT EXISTS requests (
  id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  command_code text NOT NULL,
  directory_number text NOT NULL,
  category text NOT NULL,
  state text NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'active', 'retry', 'finished')),
  status text,
  attempts integer NOT NULL DEFAULT 0,
  created_at text NOT NULL,
  handed_out_at text,
  finished_at text,
  updated_at text NOT NULL
);
CREATE INDEX IF NOT EXISTS requests_due ON requests (state, id);
)sql",
    // 2
    R"sql(
ALTER TABLE calls ADD COLUMN origin text;
CREATE UNIQUE INDEX calls_origin ON calls (origin);
)sql",
    // 3
    R"sql(
ALTER TABLE calls ADD COLUMN site text NOT NULL DEFAULT '';
ALTER TABLE requests ADD COLUMN site text NOT NULL DEFAULT '';
CREATE INDEX calls_site ON calls (site, id);
DROP INDEX requests_due;
CREATE INDEX requests_due ON requests (site, state, id);
)sql",
    // 4
    R"sql(
CREATE TABLE extensions (
  site text NOT NULL,
  extension text NOT NULL,
  name text NOT NULL,
  PRIMARY KEY (site, extension)
);
)sql",
    // 5: the SQLite step's form; a text cannot hold a NUL here. The time of the rows finished is
    // the server's local time, as near as SQL comes to the host's.
    R"sql(
UPDATE requests SET state = 'finished', status = 'malformed',
  finished_at = to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS'),
  updated_at = to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')
WHERE state <> 'finished' AND NOT (
  command_code ~ '^[0-9]{1,4}$' AND directory_number ~ '^[0-9]{1,16}$' AND category ~ '^[0-9A-Za-z]{1,8}$');
ALTER TABLE requests ADD CONSTRAINT requests_form CHECK (state = 'finished' OR (
  command_code ~ '^[0-9]{1,4}$' AND directory_number ~ '^[0-9]{1,16}$' AND category ~ '^[0-9A-Za-z]{1,8}$'));
)sql",
    // 6: row-level security, for a server that several sites share. A role that is not the
    // tables' owner reaches a site's rows of calls, requests and extensions only while its
    // session's centrala.site names the site (the host sets it from --site at every connection)
    // and site_roles lets that role act for that site: the setting alone is the client's to
    // choose. A role in report_roles reads every site's rows and writes none. The owner, the one
    // role of a server that is not shared, passes by the policies (no FORCE), so such a server
    // works as before. schema_version is read by all, and written by a role not its owner only to
    // the version it has (the probe's write): such a role cannot make the schema look newer and
    // shut every site's host out.
    R"sql(
CREATE TABLE site_roles (
  role text NOT NULL,
  site text NOT NULL,
  PRIMARY KEY (role, site)
);
CREATE TABLE report_roles (
  role text PRIMARY KEY
);
ALTER TABLE calls ENABLE ROW LEVEL SECURITY;
ALTER TABLE requests ENABLE ROW LEVEL SECURITY;
ALTER TABLE extensions ENABLE ROW LEVEL SECURITY;
CREATE POLICY site_rows ON calls
  USING (site = current_setting('centrala.site', true) AND EXISTS (
    SELECT 1 FROM site_roles r WHERE r.role = current_user AND r.site = current_setting('centrala.site', true)));
CREATE POLICY site_rows ON requests
  USING (site = current_setting('centrala.site', true) AND EXISTS (
    SELECT 1 FROM site_roles r WHERE r.role = current_user AND r.site = current_setting('centrala.site', true)));
CREATE POLICY site_rows ON extensions
  USING (site = current_setting('centrala.site', true) AND EXISTS (
    SELECT 1 FROM site_roles r WHERE r.role = current_user AND r.site = current_setting('centrala.site', true)));
CREATE POLICY report_rows ON calls FOR SELECT
  USING (EXISTS (SELECT 1 FROM report_roles r WHERE r.role = current_user));
CREATE POLICY report_rows ON requests FOR SELECT
  USING (EXISTS (SELECT 1 FROM report_roles r WHERE r.role = current_user));
CREATE POLICY report_rows ON extensions FOR SELECT
  USING (EXISTS (SELECT 1 FROM report_roles r WHERE r.role = current_user));
ALTER TABLE schema_version ENABLE ROW LEVEL SECURITY;
CREATE POLICY read_version ON schema_version FOR SELECT USING (true);
CREATE POLICY keep_version ON schema_version FOR UPDATE
  USING (true) WITH CHECK (version = (SELECT max(v.version) FROM schema_version v));
)sql",
    // 7: the SQLite step's indexes, built after the migration's commit (kPostgresLaterIndexes), so
    // that the collectors go on storing while they are made.
    R"sql(
SELECT 1;
)sql",
    // 8: as in SQLite; a site's tariffs are its rows under the policies of step 6, as its extensions are.
    R"sql(
ALTER TABLE extensions ADD COLUMN department text NOT NULL DEFAULT '';
CREATE TABLE tariffs (
  site text NOT NULL,
  valid_from text NOT NULL,
  price_per_pulse bigint NOT NULL CHECK (price_per_pulse >= 0),
  currency text NOT NULL,
  PRIMARY KEY (site, valid_from)
);
ALTER TABLE tariffs ENABLE ROW LEVEL SECURITY;
CREATE POLICY site_rows ON tariffs
  USING (site = current_setting('centrala.site', true) AND EXISTS (
    SELECT 1 FROM site_roles r WHERE r.role = current_user AND r.site = current_setting('centrala.site', true)));
CREATE POLICY report_rows ON tariffs FOR SELECT
  USING (EXISTS (SELECT 1 FROM report_roles r WHERE r.role = current_user));
)sql",
    // 9: the SQLite step's table, under the policies of step 6.
    R"sql(
CREATE TABLE setaside_calls (
  id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  site text NOT NULL,
  file text NOT NULL,
  start text NOT NULL,
  duration_seconds bigint NOT NULL,
  pulses integer NOT NULL,
  extension text NOT NULL,
  dialled_number text NOT NULL,
  origin text NOT NULL,
  seen_at text NOT NULL
);
CREATE UNIQUE INDEX setaside_origin ON setaside_calls (site, origin);
CREATE INDEX setaside_seen ON setaside_calls (site, seen_at);
ALTER TABLE setaside_calls ENABLE ROW LEVEL SECURITY;
CREATE POLICY site_rows ON setaside_calls
  USING (site = current_setting('centrala.site', true) AND EXISTS (
    SELECT 1 FROM site_roles r WHERE r.role = current_user AND r.site = current_setting('centrala.site', true)));
CREATE POLICY report_rows ON setaside_calls FOR SELECT
  USING (EXISTS (SELECT 1 FROM report_roles r WHERE r.role = current_user));
)sql",
    // 10: start and received_at become timestamps (without a zone: the site's local time, as the
    // texts were), so that a tool reading the table sees times. No value may change: a text that
    // the cast would read otherwise than it is written (a day's 24:00:00 is the next midnight) stops
    // the migration, which then changes nothing, and names the call. The table is rewritten in one
    // statement under its lock, while which the collectors' calls wait in their retry lists.
    R"sql(
DO $migration$
DECLARE
  bad record;
BEGIN
  SELECT id, start, received_at INTO bad FROM calls
  WHERE NOT (CASE WHEN start ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
                   AND received_at ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
                  THEN to_char(CAST(start AS timestamp), 'YYYY-MM-DD HH24:MI:SS') = start
                   AND to_char(CAST(received_at AS timestamp), 'YYYY-MM-DD HH24:MI:SS') = received_at
                  ELSE false END)
  ORDER BY id LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'the call of id % has a start "%" or a received_at "%" that is not a time '
                    'YYYY-MM-DD HH:MM:SS; correct it and start again', bad.id, bad.start, bad.received_at;
  END IF;
END
$migration$;
ALTER TABLE calls
  ALTER COLUMN start TYPE timestamp USING CAST(start AS timestamp),
  ALTER COLUMN received_at TYPE timestamp USING CAST(received_at AS timestamp);
)sql",
};

static_assert(std::size(kSqliteMigrations) == std::size(kPostgresMigrations),
              "every migration exists in both dialects, under the same number");
inline constexpr int kSchemaVersion = static_cast<int>(std::size(kSqliteMigrations));

// An index built after the migrations' commit, beside the collectors' writes, and again at an open
// that finds it missing or left unfinished by a build that was cut short.
struct LaterIndex {
  const char* name;
  const char* create;  // makes it when it is missing
};

// PostgreSQL's indexes of the reports' filters (SQLite's step 7): a period (start) with a site or
// without one, and an extension's calls in a period. CREATE INDEX CONCURRENTLY takes no lock that
// an insert waits for, and cannot run in a transaction.
inline constexpr LaterIndex kPostgresLaterIndexes[] = {
    {"calls_start", "CREATE INDEX CONCURRENTLY IF NOT EXISTS calls_start ON calls (start)"},
    {"calls_site_start", "CREATE INDEX CONCURRENTLY IF NOT EXISTS calls_site_start ON calls (site, start)"},
    {"calls_extension_start",
     "CREATE INDEX CONCURRENTLY IF NOT EXISTS calls_extension_start ON calls (extension, start)"},
};

}  // namespace store

#endif
