// The PostgreSQL store's own cases: what opening refuses, with which exit code and message (never
// with a password in it), where the password may come from, a schema newer than ours, and a server
// lost and back. The lost server sits behind a line of the test's own (127.0.0.1, passed through to
// the fixture's socket), which the test cuts, freezes and mends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "pg_fixture.h"
#include "pg_schema.h"
#include "store/store.h"
#include "store/store_migrations.h"
#include "store_answers.h"

namespace {

using namespace std::chrono_literals;
using store::Database;
using fakes::ScopedEnv;
using store::Stored;

constexpr const char* kSecret = "hunter2-never-shown";

store::CallRow SampleCall() {
  return {"2024-05-14 09:30:00", 135, "201", "0915551234", 3, "2024-05-14 09:33:00", "zagreb"};
}

int ListenOnLoopback(int port = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Something on 127.0.0.1 that is not PostgreSQL: it answers every connection with an HTTP error
// and hangs up.
class NotPostgres {
 public:
  NotPostgres() : fd_(ListenOnLoopback()), thread_([this] { Serve(); }) {}
  ~NotPostgres() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return PortOf(fd_); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd listener{fd_, POLLIN, 0};
      if (::poll(&listener, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      static constexpr char kAnswer[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
      (void)!::write(client, kAnswer, sizeof kAnswer - 1);
      ::close(client);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The way to the fixture's server over 127.0.0.1: every connection made to port() is passed through
// to the server's socket until the test cuts the line (every connection closed, nothing listening,
// so a new one is refused) or freezes it (connections stay open, nothing passes either way).
class ServerLine {
 public:
  explicit ServerLine(std::string socketPath) : socketPath_(std::move(socketPath)), listener_(ListenOnLoopback()) {
    port_ = PortOf(listener_);
    if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(done_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this] { Run(); });
  }
  ~ServerLine() {
    Tell('q');
    thread_.join();
    for (int fd : {wake_[0], wake_[1], done_[0], done_[1]}) ::close(fd);
  }
  int port() const { return port_; }
  void Cut() { Tell('c'); }
  void Freeze() { Tell('f'); }
  void Mend() { Tell('m'); }

 private:
  struct Pair {
    int client;
    int server;
  };
  // Every command is carried out by the line's thread before Tell returns.
  void Tell(char command) {
    (void)!::write(wake_[1], &command, 1);
    char done = 0;
    (void)!::read(done_[0], &done, 1);
  }
  void CloseAll() {
    for (const Pair& pair : pairs_) {
      ::close(pair.client);
      ::close(pair.server);
    }
    pairs_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }
  void Accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pairs_.push_back({client, server});
  }
  // Passes what from has to to; false when either end is gone.
  static bool Pass(int from, int to) {
    char buffer[8192];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
      if (wrote <= 0) return false;
      sent += wrote;
    }
    return true;
  }
  void Run() {
    bool frozen = false;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      const std::size_t firstPair = fds.size();
      const std::size_t polled = frozen ? 0 : pairs_.size();
      if (!frozen) {
        for (const Pair& pair : pairs_) {
          fds.push_back({pair.client, POLLIN, 0});
          fds.push_back({pair.server, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        char command = 0;
        (void)!::read(wake_[0], &command, 1);
        if (command == 'q' || command == 'c') CloseAll();
        if (command == 'f') frozen = true;
        if (command == 'm') {
          frozen = false;
          listener_ = ListenOnLoopback(port_);
          if (listener_ < 0) ADD_FAILURE() << "cannot listen on port " << port_ << " again";
        }
        (void)!::write(done_[1], &command, 1);
        if (command == 'q') return;
        continue;
      }
      // The pairs polled are the first ones; a connection accepted now joins them after.
      std::vector<Pair> kept;
      for (std::size_t i = 0; i < polled; ++i) {
        const pollfd& client = fds[firstPair + 2 * i];
        const pollfd& server = fds[firstPair + 2 * i + 1];
        bool alive = true;
        if (client.revents != 0) alive = Pass(client.fd, server.fd);
        if (alive && server.revents != 0) alive = Pass(server.fd, client.fd);
        if (alive) {
          kept.push_back(pairs_[i]);
        } else {
          ::close(pairs_[i].client);
          ::close(pairs_[i].server);
        }
      }
      kept.insert(kept.end(), pairs_.begin() + static_cast<std::ptrdiff_t>(polled), pairs_.end());
      pairs_ = std::move(kept);
      if (listener_ >= 0 && firstPair == 2 && fds[1].revents != 0) Accept();
    }
  }

  std::string socketPath_;
  int listener_;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  std::vector<Pair> pairs_;  // only the line's thread touches these, and listener_, once it runs
  std::thread thread_;
};

// The fixture's URIs, with the host part of the query as it is.
std::string FixtureQuery(const std::string& uri) { return uri.substr(uri.find('?')); }

app::Result<std::unique_ptr<Database>> OpenStore(const std::string& uri, int busyMs = 200) {
  return Database::Open(uri, Database::OpenMode::kCreate, busyMs);
}

struct Refusal {
  std::string name;
  std::string uri;
  int exitCode;
  std::string says;  // part of the message
};

TEST(PostgresStore, RefusesWhatItCannotOpenWithTheExitCodeOfItsKind) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  const std::string query = FixtureQuery(server.uri);
  NotPostgres notPostgres;
  // A port on which nothing listens: bound, then let go.
  const int freed = ListenOnLoopback();
  const int closedPort = PortOf(freed);
  ::close(freed);
  const std::string secret = kSecret;
  const std::vector<Refusal> cases = {
      {"malformed", "postgresql://[::1/centrala", app::kExitUsage, "not a valid connection URI"},
      {"unknown parameter", server.uri + "&no_such_setting=1", app::kExitUsage, "not a valid connection URI"},
      {"password before the host", "postgresql://centrala:" + secret + "@/centrala" + query, app::kExitUsage,
       "holds a password"},
      {"password as a parameter", server.uri + "&password=" + secret, app::kExitUsage, "holds a password"},
      {"password with its key encoded", server.uri + "&pass%77ord=" + secret, app::kExitUsage, "holds a password"},
      {"no server at the socket", "postgresql://centrala@/centrala?host=/nonexistent-centrala-dir&port=55439",
       app::kExitUnavailable, "/nonexistent-centrala-dir"},
      {"nothing on the port", "postgresql://centrala@127.0.0.1:" + std::to_string(closedPort) + "/centrala",
       app::kExitUnavailable, "refused"},
      {"not a PostgreSQL server", "postgresql://centrala@127.0.0.1:" + std::to_string(notPostgres.port()) + "/centrala",
       app::kExitUnavailable, "database postgresql://centrala@127.0.0.1"},
      {"no such database", "postgresql://centrala@/no_such_database" + query, app::kExitIo, "does not exist"},
      {"no such role", "postgresql://no_such_role@/centrala" + query, app::kExitNoPerm, "no_such_role"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenStore(c.uri);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.failure().exitCode, c.exitCode) << opened.failure().message;
    EXPECT_TRUE(opened.failure().message.starts_with("database")) << opened.failure().message;
    EXPECT_NE(opened.failure().message.find(c.says), std::string::npos) << opened.failure().message;
    EXPECT_EQ(opened.failure().message.find(secret), std::string::npos) << opened.failure().message;
  }
}

// The password role's password, as the fixture wrote it into its password file.
std::string FixturePassword(const pgtest::FixtureServer& server) {
  std::ifstream in(server.passFile);
  std::string line;
  std::getline(in, line);
  return line.substr(line.rfind(':') + 1);
}

struct PasswordCase {
  std::string name;
  std::optional<std::string> credential;  // the file dbpassword, when there is one
  bool passFile;                          // whether PGPASSFILE names the fixture's password file
  int exitCode;                           // 0: opens
  std::string says;
};

TEST(PostgresStore, TakesThePasswordFromThePasswordFileOrTheCredentialAndRefusesAWrongOne) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  const std::string password = FixturePassword(server);
  ASSERT_FALSE(password.empty());
  const std::vector<PasswordCase> cases = {
      {"password file", std::nullopt, true, 0, ""},
      {"credential with its newline", password + "\n", false, 0, ""},
      {"credential over the password file", password, true, 0, ""},
      {"wrong credential", std::string(kSecret) + "\n", true, app::kExitNoPerm, "password authentication failed"},
      {"no password at all", std::nullopt, false, app::kExitNoPerm, "wants a password"},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    if (c.credential) fakes::WriteFile(dir.path() / "dbpassword", *c.credential);
    ScopedEnv credentials("CREDENTIALS_DIRECTORY", c.credential ? dir.path().c_str() : nullptr);
    const std::string noFile = (dir.path() / "no-pgpass").string();
    ScopedEnv passFile("PGPASSFILE", c.passFile ? server.passFile.c_str() : noFile.c_str());
    pgtest::PgSchema schema("centrala_pw");
    auto opened = OpenStore(schema.Uri(server.passwordUri));
    if (c.exitCode == 0) {
      ASSERT_TRUE(opened) << opened.failure().message;
      EXPECT_EQ((*opened)->StoreCall(SampleCall()), Stored::kStored);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.failure().exitCode, c.exitCode) << opened.failure().message;
    EXPECT_NE(opened.failure().message.find(c.says), std::string::npos) << opened.failure().message;
    EXPECT_EQ(opened.failure().message.find(kSecret), std::string::npos) << opened.failure().message;
    EXPECT_EQ(opened.failure().message.find(password), std::string::npos) << opened.failure().message;
  }
}

TEST(PostgresStore, RefusesADatabaseOfANewerSchemaAndLeavesItAsItIs) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  ASSERT_TRUE(OpenStore(schema.Uri(server.uri)));
  EXPECT_EQ(schema.admin().Run("UPDATE " + schema.name() + ".schema_version SET version = 99"), "");
  const std::string tables = "SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema.name() + "'";
  const std::string before = schema.admin().Run(tables);
  auto opened = OpenStore(schema.Uri(server.uri));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().exitCode, app::kExitData);
  EXPECT_NE(opened.failure().message.find("schema is version 99, newer than this centrala's " +
                                          std::to_string(store::kSchemaVersion)),
            std::string::npos)
      << opened.failure().message;
  EXPECT_EQ(schema.admin().Run("SELECT string_agg(version::text, ',') FROM " + schema.name() + ".schema_version"), "99");
  EXPECT_EQ(schema.admin().Run(tables), before);
}

// Makes schema's tables as a centrala of version `version` left them.
void MigrateTo(pgtest::PgSchema& schema, int version) {
  pgtest::Admin& admin = schema.admin();
  ASSERT_EQ(admin.Run("SET search_path TO " + schema.name()), "");
  ASSERT_EQ(admin.Run("CREATE TABLE schema_version (version integer NOT NULL)"), "");
  for (int step = 0; step < version; ++step) {
    const std::string answer = admin.Run(store::kPostgresMigrations[step]);
    ASSERT_NE(answer.rfind("error: ", 0), 0u) << step << ": " << answer;
  }
  ASSERT_EQ(admin.Run("INSERT INTO schema_version VALUES (" + std::to_string(version) + ")"), "");
  ASSERT_EQ(admin.Run("RESET search_path"), "");
}

// A text that the cast to a time would read as another time, or not at all, stops the migration to
// time types before it changes anything, and the message names the call.
TEST(PostgresStore, RefusesToMakeATimeOfATextThatIsNotOneAndChangesNothing) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  struct Case {
    const char* name;
    const char* start;
    const char* says;
  };
  const Case cases[] = {
      {"midnight at the day's end", "2026-12-24 24:00:00", "the call of id 2 has a start \"2026-12-24 24:00:00\""},
      {"a space in front", " 2026-12-24 10:00:00", "that is not a time YYYY-MM-DD HH:MM:SS"},
      {"a set-aside line's start", "02-30 10:15", "that is not a time YYYY-MM-DD HH:MM:SS"},
      {"a day that does not exist", "2026-02-30 10:00:00", "out of range"},
  };
  const int before = store::kSchemaVersion - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pgtest::PgSchema schema;
    MigrateTo(schema, before);
    const std::string calls = schema.name() + ".calls";
    for (const char* start : {"2026-12-24 09:00:00", c.start}) {
      ASSERT_EQ(schema.admin().Run("INSERT INTO " + calls +
                                   " (start, duration_seconds, extension, dialled_number, pulses, received_at, site) "
                                   "VALUES ('" +
                                   start + "', 60, '201', '0915551234', 1, '2026-12-24 10:01:00', 'zagreb')"),
                "");
    }
    auto opened = OpenStore(schema.Uri(server.uri));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.failure().exitCode, app::kExitIo);
    EXPECT_NE(opened.failure().message.find(c.says), std::string::npos) << opened.failure().message;
    EXPECT_EQ(schema.admin().Run("SELECT version FROM " + schema.name() + ".schema_version"), std::to_string(before));
    EXPECT_EQ(schema.admin().Run("SELECT start FROM " + calls + " WHERE id = 2"), c.start);
    EXPECT_EQ(schema.admin().Run("SELECT pg_typeof(start) FROM " + calls + " WHERE id = 1"), "text");
  }
}

// pool_mode is the store's own word in the URI, never libpq's: a pooler in transaction pooling, a
// server of its own (session), or refused.
TEST(PostgresStore, TakesThePoolModeOutOfTheUriAndRefusesAnUnknownOne) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  for (const char* mode : {"transaction", "session"}) {
    auto opened = OpenStore(schema.Uri(server.uri) + "&pool_mode=" + mode);
    ASSERT_TRUE(opened) << mode << ": " << opened.failure().message;
    EXPECT_EQ((*opened)->StoreCall(SampleCall(), std::string("mode:") + mode), Stored::kStored) << mode;
  }
  auto refused = OpenStore(schema.Uri(server.uri) + "&pool_mode=statement");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().exitCode, app::kExitUsage);
  EXPECT_NE(refused.failure().message.find("pool_mode must be transaction or session"), std::string::npos)
      << refused.failure().message;
}

// The reports' indexes are built after the migrations' commit, beside the writes. One that a build
// cut short left unfinished is built again at the next open, unless another session holds the lock
// that every build holds: then the open leaves it to that session and opens without waiting.
TEST(PostgresStore, BuildsAgainAnIndexThatABuildCutShortLeftUnfinishedUnlessAnotherSessionBuildsIt) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  pgtest::Admin& admin = schema.admin();
  const std::string calls = schema.name() + ".calls";
  // Ready, then unique, each as 1 or 0.
  const std::string state =
      "SELECT CAST(CAST(i.indisvalid AS integer) AS text) || CAST(i.indisunique AS integer) FROM pg_index i "
      "WHERE i.indexrelid = to_regclass('" +
      schema.name() + ".calls_start')";
  {
    auto opened = OpenStore(schema.Uri(server.uri));
    ASSERT_TRUE(opened) << opened.failure().message;
    EXPECT_EQ((*opened)->OpenWarning(), "");
    EXPECT_EQ(admin.Run(state), "10");
    ASSERT_EQ((*opened)->StoreCall(SampleCall(), "a"), Stored::kStored);
    ASSERT_EQ((*opened)->StoreCall(SampleCall(), "b"), Stored::kStored);
  }
  // A unique build over two calls of one start fails half-way, and leaves its index unfinished.
  ASSERT_EQ(admin.Run("DROP INDEX " + schema.name() + ".calls_start"), "");
  EXPECT_NE(admin.Run("CREATE UNIQUE INDEX CONCURRENTLY calls_start ON " + calls + " (start)").find("could not create"),
            std::string::npos);
  ASSERT_EQ(admin.Run(state), "01");

  pgtest::Admin builder;
  ASSERT_EQ(builder.Run("BEGIN"), "");
  ASSERT_EQ(builder.Run("LOCK TABLE " + calls + " IN SHARE UPDATE EXCLUSIVE MODE"), "");
  {
    auto opened = OpenStore(schema.Uri(server.uri));
    ASSERT_TRUE(opened) << opened.failure().message;
    EXPECT_EQ((*opened)->OpenWarning(), "");
    EXPECT_EQ(admin.Run(state), "01") << "left to the session that holds the lock";
    EXPECT_EQ((*opened)->StoreCall(SampleCall(), "c"), Stored::kStored);
  }
  ASSERT_EQ(builder.Run("COMMIT"), "");
  auto opened = OpenStore(schema.Uri(server.uri));
  ASSERT_TRUE(opened) << opened.failure().message;
  EXPECT_EQ((*opened)->OpenWarning(), "");
  EXPECT_EQ(admin.Run(state), "10") << "built again as it should be";
}

TEST(PostgresStore, RefusesACallWhileAnotherConnectionLocksTheTableAndTakesItAfterwards) {
  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  auto opened = OpenStore(schema.Uri(server.uri), 100);
  ASSERT_TRUE(opened) << opened.failure().message;
  Database& db = **opened;
  pgtest::Admin blocker;
  EXPECT_EQ(blocker.Run("BEGIN"), "");
  EXPECT_EQ(blocker.Run("LOCK TABLE " + schema.name() + ".calls IN EXCLUSIVE MODE"), "");
  const auto locked = std::chrono::steady_clock::now();
  EXPECT_TRUE(answers::FailsSaying(db.StoreCall(SampleCall(), "lock:1"), "lock timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - locked, 5s) << "lock_timeout is the busy timeout, 100 ms";
  EXPECT_EQ(blocker.Run("COMMIT"), "");
  EXPECT_EQ(db.StoreCall(SampleCall(), "lock:1"), Stored::kStored) << "the connection stays";
  EXPECT_EQ(db.CallCount(""), 1) << "the refused attempt left no row behind";
}

// The server's socket, as libpq reached it for the fixture's URI.
std::string FixtureSocket() {
  pgtest::Admin admin;
  return std::string(PQhost(admin.get())) + "/.s.PGSQL." + PQport(admin.get());
}

// Asks StoreCall until it stores the call, for at most a minute: the backoff decides when the next
// connection is tried.
app::Result<Stored> StoreWithin(Database& db, const std::string& origin, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  app::Result<Stored> stored = db.StoreCall(SampleCall(), origin);
  while (!stored && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    stored = db.StoreCall(SampleCall(), origin);
  }
  return stored;
}

// A store of a fresh schema on the fixture server, reached through a line the test cuts, freezes
// and mends, with one call stored before anything happens to the line.
struct StoreThroughLine {
  StoreThroughLine() {
    const std::string uri = schema.Uri("postgresql://centrala@127.0.0.1:" + std::to_string(line.port()) +
                                       "/centrala?sslmode=disable");
    auto opened = OpenStore(uri, 100);
    if (!opened) {
      ADD_FAILURE() << opened.failure().message;
      return;
    }
    db = std::move(*opened);
    EXPECT_EQ(db->StoreCall(SampleCall(), "line:1"), Stored::kStored);
  }

  const pgtest::FixtureServer server = pgtest::TheFixtureServer();
  pgtest::PgSchema schema;
  ServerLine line{FixtureSocket()};
  std::unique_ptr<Database> db;
};

TEST(PostgresStore, FailsAtOnceWhileTheServerIsCutOffAndStoresAgainOnceItIsBack) {
  StoreThroughLine through;
  ASSERT_TRUE(through.db);
  Database& db = *through.db;
  ServerLine& line = through.line;

  line.Cut();
  const auto cut = std::chrono::steady_clock::now();
  EXPECT_TRUE(answers::FailsSaying(db.StoreCall(SampleCall(), "line:2"), "lost the connection to the server"));
  EXPECT_TRUE(answers::FailsSaying(db.StoreCall(SampleCall(), "line:2"), "no connection to the server")) << "nothing listens: the reconnect is refused";
  EXPECT_TRUE(answers::FailsSaying(db.StoreCall(SampleCall(), "line:2"), "next attempt in")) << "within the backoff";
  EXPECT_LT(std::chrono::steady_clock::now() - cut, 5s) << "a refused server is answered at once";

  line.Mend();
  EXPECT_EQ(StoreWithin(db, "line:2", 60s), Stored::kStored);
  EXPECT_EQ(db.StoreCall(SampleCall(), "line:2"), Stored::kAlreadyStored);
  EXPECT_EQ(db.CallCount(""), 2) << "the refused attempts left no row behind";
}

TEST(PostgresStore, GivesUpOnAServerThatStopsAnsweringAndStoresAgainOnceItIsBack) {
  StoreThroughLine through;
  ASSERT_TRUE(through.db);
  Database& db = *through.db;
  ServerLine& line = through.line;

  line.Freeze();
  const auto frozen = std::chrono::steady_clock::now();
  EXPECT_TRUE(answers::FailsSaying(db.StoreCall(SampleCall(), "line:2"), "no answer within"));
  // statement_timeout (the lock wait and 5 s) and 2 s more: well within 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - frozen, 30s);

  line.Cut();
  line.Mend();
  EXPECT_EQ(StoreWithin(db, "line:2", 60s), Stored::kStored);
  EXPECT_EQ(db.CallCount(""), 2);
}

}  // namespace
