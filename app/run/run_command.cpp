// centrala run: the start-up in its order, the module's thread, the signals and the end.
#include "run/run_command.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sysexits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "base/escaped_text.h"
#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/log.h"
#include "base/sd_notify.h"
#include "base/sd_watchdog.h"
#include "ingest/agent.h"
#include "ingest/journal.h"
#include "ingest/journaled_line.h"
#include "ingest/outcome_counts.h"
#include "ingest/record_files.h"
#include "ingest/recovery.h"
#include "ingest/setaside_recorder.h"
#include "line/counting_line.h"
#include "line/line.h"
#include "platform/sign_on_setting.h"
#include "run/host_callbacks.h"
#include "run/module_loader.h"
#include "run/run_watch.h"
#include "run/summary.h"
#include "store/store.h"
#include "store/store_deferred.h"
#include "workdir/requeue.h"
#include "workdir/work_directory.h"
#include "workdir/workdir_lock.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using app::Failure;
using app::Outcome;

// Relative paths the operator typed mean the directory centrala was started in, not --workdir.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// Where the sign-on setting is: its file, and whether that is the systemd credential.
struct SignonSource {
  std::string path;         // empty: no setting anywhere
  bool credential = false;  // $CREDENTIALS_DIRECTORY/signon
};

// The sign-on setting's file: --signon-file, else the systemd credential, else a path the
// environment already names. Only the path is ever handled here, never the text.
SignonSource FindSignonSource(const std::string& given) {
  if (!given.empty()) return {Absolute(given)};
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr) {
    const fs::path candidate = fs::path(credentials) / "signon";
    std::error_code error;
    if (fs::exists(candidate, error)) return {candidate.string(), true};
  }
  if (const char* named = std::getenv("CENTRALA_SIGNON_FILE"); named != nullptr && named[0] != '\0') return {named};
  return {};
}

// Every path made absolute, the defaults filled in.
settings::RunSettings Resolve(settings::RunSettings s) {
  s.workdir = Absolute(s.workdir.empty() ? "." : s.workdir);
  if (s.database.empty()) {
    s.database = (fs::path(s.workdir) / "centrala.db").string();
  } else if (!store::Database::IsServer(s.database)) {
    s.database = Absolute(s.database);
  }
  s.capture = Absolute(s.capture);
  s.logFile = Absolute(s.logFile);
  if (s.lineSpec.kind == settings::LineKind::kFile) s.lineSpec.path = Absolute(s.lineSpec.path);
  if (s.module.empty()) s.module = DefaultModulePath();
  return s;
}

// Signals are taken by sigwait on the main thread alone; they are blocked before any other thread
// exists, so every thread started later inherits the mask.
sigset_t BlockSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return signals;
}

// --log-file, closed after the log that writes to it is gone.
struct LogFile {
  std::FILE* file = nullptr;
  ~LogFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// One run of the module: the start-up steps in their order, each leaving what it opened in a
// member, then the module on its thread until it returns. Members are declared in the order they
// are opened, so they close in the reverse order.
class Collector {
 public:
  explicit Collector(settings::RunSettings resolved)
      : s_(std::move(resolved)),
        commandMode_(s_.mode == settings::Mode::kCommands),
        journalStream_(logging::WritesToJournal(STDERR_FILENO)),
        early_(journalStream_) {}

  // Everything Run needs, in this order; the first step that fails ends the start-up.
  // The line is journaled from the moment it is open, so nothing the exchange sends waits in a
  // kernel buffer while the database is opened and the last pass is put right; a database server
  // that is not there yet does not stop a call-record run (the calls wait as for a server lost
  // later). signals: a stop while the start-up waits for the store.
  Outcome Start(const sigset_t& signals) {
    if (Outcome failed = FindSignon()) return failed;
    if (Outcome failed = EnterWorkdir()) return failed;
    if (Outcome failed = TakeLock()) return failed;
    if (Outcome failed = OpenLog()) return failed;
    if (Outcome failed = FinishRequeue()) return failed;
    if (Outcome failed = LoadModule()) return failed;
    if (Outcome failed = OpenCapture()) return failed;
    if (Outcome failed = OpenJournal()) return failed;
    if (Outcome failed = OpenLine()) return failed;
    StartJournaling();
    if (Outcome failed = OpenDatabase()) return failed;
    if (Outcome failed = RequeueUnfinishedRequests()) return failed;
    if (Outcome failed = RepairLastPass(signals)) return failed;
    return std::nullopt;
  }

  // The one place a refused run is reported: an error in the log it has so far. A run stopped
  // during its start-up ends with 0 and says so.
  int Refuse(const Failure& failure) {
    const std::uint64_t unfinished = EndJournaledLine();
    std::string text = app::EscapedText(failure.message);  // it may quote a refused value
    if (unfinished > 0) text += "; " + std::to_string(unfinished) + " bytes wait in the journal for the next run";
    if (lost_ > 0)
      text += "; " + std::to_string(lost_) + " bytes read from the line were lost: the journal could not be written";
    Log().Host(failure.exitCode == app::kExitOk ? logging::Severity::kInfo : logging::Severity::kError, text);
    return failure.exitCode;
  }

  // Runs the module until it returns, then logs the closing summary.
  int Collect(const sigset_t& signals) {
    const recordfiles::Counts before = recordfiles::Count(".");
    AnnounceStart(before);
    // Call-record mode comes in through the journal, and adds its outcomes to the work directory's
    // counts; command mode's agent does nothing but count.
    const std::unique_ptr<ingest::Agent> agent =
        records_
            ? std::make_unique<ingest::Journaled>(
                  *records_, clock_, std::make_unique<outcomes::Keeper>(Log(), opened_.recovery.get()), setAside_.get())
            : std::make_unique<ingest::Agent>();
    RunWatch watch(RunWatchParts{s_, clock_, Log(), watchdog_, counting_, *db_});
    Host host(HostSettings{.line = ModuleLine(),
                           .db = watch.store(),
                           .log = Log(),
                           .clock = clock_,
                           .waitMs = s_.waitMs,
                           .stopAfterIdleSeconds = s_.stopAfterIdleSeconds,
                           .commandMode = commandMode_,
                           .retryLimit = s_.retryLimit,
                           .answerTimeoutSeconds = s_.answerTimeoutSeconds,
                           .site = s_.site,
                           .agent = agent.get(),
                           .tick = watch.Ticker()});
    watch.Attach(host, agent->counts(), records_.get(), opened_.journal.get());
    systemd::Notify(std::string("READY=1\nSTATUS=collecting from ") + s_.line);
    RunModuleUntilItReturns(host, signals);
    watch.Stop();
    const std::uint64_t unfinished = EndJournaledLine();
    agent->RunEnded();
    Log().Host(logging::Severity::kInfo,
               Summary(commandMode_, host.tally(), before, recordfiles::Count("."), unfinished, lost_));
    return app::kExitOk;
  }

 private:
  // Before --log-file is open, the log goes to standard error only.
  logging::Log& Log() { return log_ ? *log_ : early_; }

  Outcome FindSignon() {
    if (!commandMode_) return std::nullopt;
    const SignonSource source = FindSignonSource(s_.signonFile);
    signon_ = source.path;
    if (signon_.empty()) {
      return Failure::Config(
          "command mode needs the sign-on setting: --signon-file FILE, or the systemd credential \"signon\"");
    }
    // Judged by the module's own reader, so that a setting the module would refuse at every
    // request stops the run here instead, with every request left queued; a setting that is not
    // there is a mistake in the configuration like one that is wrong. The text read is wiped at
    // once; the message never shows any of the file's content.
    platform::SignOnText text;
    platform::SignOnFileFacts facts;
    switch (platform::ReadSignOnSetting(signon_.c_str(), text, &facts)) {
      case platform::SignOnSetting::kRead:
        return std::nullopt;
      case platform::SignOnSetting::kUnreadable:
        if (facts.directory) break;
        if (facts.osError != 0) return Failure::Config("sign-on file " + signon_ + ": " + std::strerror(facts.osError));
        // Changed while it was looked at.
        return Failure::Config("sign-on file " + signon_ + " cannot be read as the sign-on setting");
      case platform::SignOnSetting::kNotRegularFile:
        break;
      case platform::SignOnSetting::kOpenToOthers: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", facts.mode);
        return Failure::Config("sign-on file " + signon_ + ": other users may read or write it (mode " + mode +
                               "); chmod o-rw it");
      }
      case platform::SignOnSetting::kMalformed:
        if (!facts.holdsNothing) {
          return Failure::Config("sign-on file " + signon_ +
                                 " does not hold the sign-on setting: one line of five capital letters A-Z and "
                                 "\";\", and nothing else (its content is not shown)");
        }
        // Nothing, or a line end alone: what the units' SetCredential= fallback gives (systemd
        // takes no empty value there).
        if (source.credential) {
          return Failure::Config(
              "command mode needs the sign-on setting, and the systemd credential \"signon\" is empty: put the "
              "setting in the file that the unit's LoadCredential=signon: names (root's, mode 0600)");
        }
        return Failure::Config("sign-on file " + signon_ + " is empty: command mode needs the sign-on setting in it");
    }
    return Failure::Config("sign-on file " + signon_ + ": not a regular file");
  }

  Outcome EnterWorkdir() { return workdir::Enter(s_.workdir, true); }

  Outcome TakeLock() { return lock_.Take(s_.workdir); }

  Outcome OpenLog() {
    if (!s_.logFile.empty()) {
      logFile_.file = std::fopen(s_.logFile.c_str(), "ae");
      if (logFile_.file == nullptr) {
        const int error = errno;
        return Failure::Io("log file " + s_.logFile + ": " + std::strerror(error));
      }
    }
    log_.emplace(journalStream_, logFile_.file);
    return std::nullopt;
  }

  // A centrala setaside requeue that a kill cut short is finished before anything reads the
  // record files (requeue.h).
  Outcome FinishRequeue() {
    std::uint64_t moved = 0;
    if (Outcome failed = workdir::FinishRequeue(moved)) return failed;
    if (moved > 0) {
      Log().Host(logging::Severity::kInfo, "setaside requeue: the move that was cut short is finished: " +
                                               std::to_string(moved) + " calls from PACKET.ERR are in PACKET.LST");
    }
    return std::nullopt;
  }

  // The module bounds PACKET.BAD by the environment, which it reads at every set-aside.
  Outcome LoadModule() {
    ::setenv(callrecords::kBadDateFileMaxVariable, std::to_string(s_.badMaxBytes).c_str(), 1);
    return module_.Load(s_.module);
  }

  Outcome OpenCapture() {
    if (s_.capture.empty()) return std::nullopt;
    return capture_.Open(s_.capture);
  }

  // Call-record mode reads the line through the journal; command mode writes nothing the
  // exchange sends to the disk, since it may echo the sign-on text.
  Outcome OpenJournal() {
    if (commandMode_) return std::nullopt;
    app::Result<journal::OpenedJournal> opened = journal::OpenJournal(journal::kDirectory, Log());
    if (!opened) return Failure::Data("journal: " + opened.failure().message);
    opened_ = std::move(*opened);
    return std::nullopt;
  }

  // The line chose the exit code: a port that refuses its settings is a mistake in them, a missing
  // replay file a missing input, anything else a line that is not there.
  Outcome OpenLine() {
    auto started = line::StartLine(s_.lineSpec, s_.serial, clock_, Log(), capture_.IsOpen() ? &capture_ : nullptr);
    if (!started) return started.failure();
    // Counted, so the watch can tell when the exchange last sent a byte.
    auto counted = std::make_unique<line::CountingLine>(std::move(*started));
    counting_ = counted.get();
    line_ = std::move(counted);
    return std::nullopt;
  }

  // Call-record mode: the reader takes the line into the journal from now on.
  void StartJournaling() {
    if (commandMode_) return;
    const bool fileReplay = s_.lineSpec.kind == settings::LineKind::kFile;
    const journal::ReadingRules rules{.losesWhatIsNotRead = s_.lineSpec.kind == settings::LineKind::kSerial,
                                   .journalMax = static_cast<std::uint64_t>(s_.journalMaxMiB) << 20};
    records_ = std::make_unique<journal::JournaledLine>(std::move(line_), fileReplay, *opened_.journal,
                                                     *opened_.recovery, clock_, Log(), rules);
    records_->StartReading();
  }

  // The database comes last, so that a run refused for its module or line leaves no file behind.
  // A server that is not there (69) is waited for in call-record mode: the line is journaled.
  Outcome OpenDatabase() {
    auto opened = store::Database::Open(s_.database, store::Database::OpenMode::kCreate, s_.busyTimeoutMs, s_.site);
    if (opened) {
      db_ = std::move(*opened);
      store::LogOpenWarning(*db_, Log());
      return std::nullopt;
    }
    if (commandMode_ || opened.failure().exitCode != EX_UNAVAILABLE) return opened.failure();
    Log().Host(logging::Severity::kWarning, opened.failure().message +
                                                "; the line is read into the journal meanwhile, and its calls "
                                                "wait until the database can be opened");
    db_ = std::make_unique<store::Deferred>(s_.database, store::Database::OpenMode::kCreate, s_.busyTimeoutMs,
                                            s_.site, opened.failure().message, Log());
    return std::nullopt;
  }

  // Command mode: requests an earlier run left active are due again.
  Outcome RequeueUnfinishedRequests() {
    if (!commandMode_) return std::nullopt;
    ::setenv("CENTRALA_SIGNON_FILE", signon_.c_str(), 1);
    const app::Result<std::int64_t> reclaimed = db_->ReclaimActive(s_.site);
    if (!reclaimed) return Failure::Io("requests: " + reclaimed.failure().message);
    if (*reclaimed > 0) {
      Log().Host(logging::Severity::kInfo,
                 std::to_string(*reclaimed) + " request(s) left unfinished by the last run are queued again");
    }
    return std::nullopt;
  }

  // Call-record mode: puts right the pass the last run may have been killed in, before the module
  // reads the journal from the finished position. A store that cannot say whether the call taken
  // as the last run ended was stored (locked, not open yet) is waited for, the line journaled
  // meanwhile, until it answers or a signal stops the run.
  Outcome RepairLastPass(const sigset_t& signals) {
    if (commandMode_) return std::nullopt;
    const bool fileReplay = s_.lineSpec.kind == settings::LineKind::kFile;
    toReplay_ = opened_.journal->DurableEnd() - opened_.recovery->state().finished;
    // From the repair on, every call set aside is recorded in setaside_calls (setaside_recorder.h).
    setAside_ = std::make_unique<ingest::SetAsideRecorder>(*db_, s_.site, Log());
    opened_.recovery->TellSetAside(
        [recorder = setAside_.get()](const std::vector<recovery::SetAside>& calls) { recorder->Record(calls); });
    std::string cannotTell;  // the store's words when it could not answer
    const recovery::IsStored isStored = [&](const std::string& origin) -> std::optional<bool> {
      const app::Result<bool> has = db_->HasOrigin(origin);
      if (has) return *has;
      cannotTell = has.failure().message;
      return std::nullopt;
    };
    for (bool said = false;;) {
      const Outcome failed = opened_.recovery->Reconcile(isStored, fileReplay && toReplay_ == 0, Log());
      if (!failed) return std::nullopt;
      const std::string& why = failed->message;
      if (why.rfind(recovery::kCannotTell, 0) != 0) return Failure::Io("recovery: " + why);
      if (!said) {
        Log().Host(logging::Severity::kWarning, "recovery: " + why + " (" + cannotTell +
                                                    "); waiting for the database, the line is journaled meanwhile");
        said = true;
      }
      watchdog_.Kick(clock_.NowMs());
      const timespec second{1, 0};
      const int received = ::sigtimedwait(&signals, nullptr, &second);
      if (received == SIGINT || received == SIGTERM) {
        return Failure{app::kExitOk, std::string("stopped on ") + ::strsignal(received) +
                                         " while waiting for the database"};
      }
    }
  }

  line::Line& ModuleLine() { return records_ ? static_cast<line::Line&>(*records_) : *line_; }

  // The one line that says what this run uses.
  void AnnounceStart(const recordfiles::Counts& before) {
    std::string effective = "starting: line " + s_.line;
    if (s_.lineSpec.kind == settings::LineKind::kSerial || s_.lineSpec.kind == settings::LineKind::kRfc2217) {
      effective += " (" + settings::Describe(s_.serial) + ")";
    }
    effective += ", module " + s_.module + ", database " + s_.database + ", work directory " + s_.workdir + ", " +
                 std::to_string(before.waiting) + " calls waiting in the retry list, mode " +
                 (commandMode_ ? "commands" : "records") + ", site " + s_.site + ", wait " + std::to_string(s_.waitMs) +
                 " ms";
    if (commandMode_) {
      effective += ", retry limit " + std::to_string(s_.retryLimit) + ", answer timeout " +
                   std::to_string(s_.answerTimeoutSeconds) + " s, sign-on file " + signon_;
    }
    if (!s_.capture.empty()) effective += ", capture " + s_.capture;
    if (toReplay_ > 0) effective += ", " + std::to_string(toReplay_) + " bytes of the journal to work off first";
    if (s_.stopAfterIdleSeconds) effective += ", stop after " + std::to_string(*s_.stopAfterIdleSeconds) + " s idle";
    Log().Host(logging::Severity::kInfo, effective);
  }

  // Run on a thread of its own; this thread turns the first SIGINT or SIGTERM into a stop and a
  // second into an abort, until the module's thread says Run has returned.
  void RunModuleUntilItReturns(Host& host, const sigset_t& signals) {
    const pthread_t mainThread = ::pthread_self();
    const RunFunction run = module_.run();
    std::thread moduleThread([&] {
      run(&host.context());
      ::pthread_kill(mainThread, SIGUSR1);  // tells the main thread that Run has returned
    });
    for (;;) {
      int received = 0;
      if (::sigwait(&signals, &received) != 0) continue;
      if (received == SIGUSR1) break;
      if (!host.StopRequested()) {
        Log().Host(logging::Severity::kInfo, std::string("stopping on ") + ::strsignal(received));
        systemd::Notify("STOPPING=1");
        host.RequestStop();
        if (records_) records_->ReadSparingly();
      } else {
        Log().Host(logging::Severity::kWarning, "second signal: aborting the line");
        host.RequestAbort();
      }
    }
    moduleThread.join();
  }

  // Ends the reader; the journal's bytes the module did not finish, which wait for the next run.
  // lost_: bytes read from the line that the journal could not take.
  std::uint64_t EndJournaledLine() {
    if (!records_) return 0;
    const std::uint64_t position = records_->Position();
    records_->EndReading();
    lost_ = records_->LostBytes();
    records_.reset();
    return opened_.journal->DurableEnd() - position;
  }

  const settings::RunSettings s_;
  const bool commandMode_;
  const bool journalStream_;  // standard error is journald's: priority prefixes instead of timestamps
  logging::Log early_;
  std::string signon_;  // command mode: the sign-on setting's path
  workdir::WorkdirLock lock_;
  LogFile logFile_;
  std::optional<logging::Log> log_;
  LoadedModule module_;
  line::Capture capture_;
  journal::OpenedJournal opened_;  // call-record mode only
  line::SystemLineClock clock_;
  systemd::Watchdog watchdog_{clock_.NowMs()};
  line::CountingLine* counting_ = nullptr;  // the line's counter, inside line_ or records_
  std::unique_ptr<line::Line> line_;  // the opened line; in call-record mode records_ reads it
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<ingest::SetAsideRecorder> setAside_;  // call-record mode only
  std::unique_ptr<journal::JournaledLine> records_;
  std::uint64_t toReplay_ = 0;  // journal bytes the last run left unfinished
  std::uint64_t lost_ = 0;      // see EndJournaledLine
};

}  // namespace

int RunCollector(settings::RunSettings settings) {
  const sigset_t signals = BlockSignals();
  Collector collector(Resolve(std::move(settings)));
  if (const Outcome failed = collector.Start(signals)) return collector.Refuse(*failed);
  return collector.Collect(signals);
}

}  // namespace runner
