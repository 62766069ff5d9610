/*
 * Tests the service-control layer: state names, the pid file's atomic writer and strict reader,
 * the systemd backend driven by a shell script given as its systemctl, and the process backend
 * driven by a probe program that waits on gate files. ScopedEnv changes the process environment
 * and restores it afterwards, and the backends pass that environment on to what they run, so each
 * fixture's variables reach the started programs. Process-backend tests record every pid they
 * learn in pids_, so TearDown can open both gates, kill whatever still runs the probe and reap it.
 * The last test, built only when the build defines the service program, runs that real program
 * against a scratch database.
 */
#include "qm/service_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "qm/settings.h"
#include "test_util.h"

extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Polls until pred holds or the limit has passed.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  // Uses the steady clock, so wall-clock changes neither shorten nor stretch the wait. pred is
  // tried at least once, even with a zero limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Polls every 5 ms; the default 20 s limit allows roughly 4000 tries.
    std::this_thread::sleep_for(5ms);
  }
}

// Sets environment variables for a test (the backends pass the environment to what they run).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Restores in reverse order, so a name Set twice ends with its first saved value, the one from
  // before the test.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // Every Set saves the value it replaces, including one set earlier by this same object; the
    // reverse restore unwinds these entries.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void MakeExecutable(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  // The mode lets IsExecutableFile and exec accept the script.
  chmod(path.c_str(), 0755);
}

bool ProcessGone(pid_t pid) {
  // Only ESRCH counts. A live process of another account, which gives EPERM, is not gone.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// Runs a program directly (not through a backend) with extra environment variables.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extra) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An inherited entry whose key is in extra is dropped, so the new value replaces it instead of
    // appearing twice.
    if (!extra.count(entry.substr(0, entry.find('=')))) env_s.push_back(entry);
  }
  for (const auto& [k, v] : extra) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH, so "sqlite3" works by name. The child is not reaped here; callers
  // use WaitChild.
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

// Exit code of a child, or -1 when it does not end within the limit.
int WaitChild(pid_t pid, std::chrono::milliseconds limit = 20s) {
  int status = 0;
  // status is read only once waitpid has returned this pid, which also reaps the child. On a
  // timeout the child is left unreaped.
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares the names as a set, so two states sharing a name would shrink the set and fail the
// check.
TEST(ServiceStateName, EveryStateHasAName) {
  std::set<std::string_view> names;
  for (ServiceState s :
       {ServiceState::NotInstalled, ServiceState::Stopped, ServiceState::StartPending,
        ServiceState::StopPending, ServiceState::Running})
    names.insert(ServiceStateName(s));
  EXPECT_EQ(names, (std::set<std::string_view>{"not installed", "stopped", "start pending",
                                               "stop pending", "running"}));
}

// --- pid file ---------------------------------------------------------------------------------

TEST(PidFile, WrittenAtomicallyAndReadBackStrictly) {
  TempDir dir;
  ScopedEnv env;
  env.Set("QUELLMARK_RUN_DIR", dir / "from-env");
  // DefaultRunDir reads the variable on every call, so it follows the Set above.
  EXPECT_EQ(DefaultRunDir(), dir / "from-env");
  // A non-empty run_dir is used as given; the environment only fills in for an empty one.
  EXPECT_EQ(PidFilePath(dir.path(), "quellmarksvc"), dir / "quellmarksvc.pid");

  // Neither level exists yet: MakeDirs makes a, then a/b.
  const std::string run = dir / "a/b";  // made on the way, 0755
  ASSERT_TRUE(WritePidFile(run, "quellmarksvc", 4321, PidFileState::Running));
  EXPECT_EQ(ReadFile(PidFilePath(run, "quellmarksvc")), "4321 running\n");
  struct stat st {};
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  // 07777 keeps the permission bits plus setuid, setgid and sticky. The mode must be exactly 0755
  // whatever the test's umask.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto content = ReadPidFile(run, "quellmarksvc");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->pid, 4321);
  EXPECT_EQ(content->state, PidFileState::Running);

  struct Case {
    std::string text;
    bool valid;
  };
  // Each text is written raw, bypassing WritePidFile. "" and "17\n" have no space after trimming,
  // "0" is below 1, "-5" and "x17" fail the digit check, " 17" has its space at 0, and
  // "99999999999" has eleven digits. Without a newline, or with "\r\n", a good line still passes.
  const std::vector<Case> cases = {
      {"17 starting\n", true},
      {"17 stopping", true},
      {"17 running\r\n", true},
      {"", false},
      {"17\n", false},
      {"17 flying\n", false},
      {"0 running\n", false},
      {"-5 running\n", false},
      {"x17 running\n", false},
      {" 17 running\n", false},
      {"99999999999 running\n", false},
  };
  for (const Case& c : cases) {
    WriteFile(PidFilePath(run, "quellmarksvc"), c.text);
    EXPECT_EQ(ReadPidFile(run, "quellmarksvc").has_value(), c.valid) << "'" << c.text << "'";
  }

  std::string why;
  WriteFile(dir / "plain", "");
  // plain is a regular file, so MakeDirs fails with "not a folder" and why is filled in.
  EXPECT_FALSE(WritePidFile(dir / "plain/run", "quellmarksvc", 1, PidFileState::Starting, &why));
  EXPECT_FALSE(why.empty());
  // A leading '.' fails IsValidServiceName before any folder or file is touched.
  EXPECT_FALSE(WritePidFile(run, "../escape", 1, PidFileState::Starting));
}

TEST(PidFile, ProcessRunsProgramTellsARecycledPid) {
  // This test program's own file name, which CheckPid's exe comparison matches for getpid().
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
  EXPECT_TRUE(ProcessRunsProgram(getpid(), self));
  EXPECT_FALSE(ProcessRunsProgram(getpid(), "quellmarksvc"));
  // CheckPid returns Gone for any pid of zero or below without looking at /proc.
  EXPECT_FALSE(ProcessRunsProgram(0, self));

  // An ended process that nobody has collected yet is not running anything.
  pid_t zombie = Spawn("/bin/true", {}, {});
  ASSERT_GT(zombie, 0);
  ASSERT_TRUE(WaitUntil([&] {
    std::string stat = ReadFile("/proc/" + std::to_string(zombie) + "/stat");
    // ") Z " is the run-state field after the command name, the same field CheckPid reads.
    return stat.find(") Z ") != std::string::npos;
  }));
  // The zombie still has a /proc entry, but its 'Z' state makes CheckPid say Gone.
  EXPECT_FALSE(ProcessRunsProgram(zombie, "true"));
  EXPECT_EQ(WaitChild(zombie), 0);
  // Once it is reaped, the pid no longer has a stat file to read, so CheckPid again says Gone.
  EXPECT_FALSE(ProcessRunsProgram(zombie, "true"));
}

// --- systemd backend --------------------------------------------------------------------------

class SystemdBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers "show" with the file show (exit code from show-rc), everything else with exit code
    // from rc; every call is written to calls.
    MakeExecutable(dir_ / "systemctl",
                   "#!/bin/sh\n"
                   "echo \"$*\" >> '" +
                       dir_ / "calls" +
                       "'\n"
                       "if [ \"$1\" = show ]; then\n"
                       "  cat '" +
                       dir_ / "show" +
                       "'\n"
                       "  exit $(cat '" +
                       dir_ / "show-rc" +
                       "' 2>/dev/null || echo 0)\n"
                       "fi\n"
                       "exit $(cat '" +
                       dir_ / "rc" + "' 2>/dev/null || echo 0)\n");
    // Set before the control is made: SystemdServiceControl reads the variable only in its
    // constructor.
    env_.Set("QUELLMARK_SYSTEMCTL", dir_ / "systemctl");
    ctl_ = MakeSystemdServiceControl();
  }
  // show-rc is read only by the script's show branch. The rc file is absent unless a test writes
  // it, so its cat fails and other commands exit 0.
  void Show(const std::string& text, int rc = 0) {
    WriteFile(dir_ / "show", text);
    WriteFile(dir_ / "show-rc", std::to_string(rc) + "\n");
  }
  // Removing calls after reading it means each check sees only the calls since the previous one,
  // since the script appends with >>.
  std::string TakeCalls() {
    std::string calls = ReadFile(dir_ / "calls");
    std::filesystem::remove(dir_ / "calls");
    return calls;
  }

  TempDir dir_;
  ScopedEnv env_;
  std::unique_ptr<ServiceControl> ctl_;
};

// The exact arguments Query passes, joined by spaces through the script's "$*".
constexpr const char* kShowCall = "show -p LoadState,ActiveState,SubState quellmarksvc.service\n";

TEST_F(SystemdBackendTest, QueryReadsTheUnitsStates) {
  struct Case {
    std::string show;
    int rc;
    ServiceState expected;
  };
  // Line order does not matter, and a last line without a newline still parses. Masked with
  // inactive is Stopped. Exit code 1 overrides a good answer, and empty or unrelated output leaves
  // LoadState empty, which gives NotInstalled.
  const std::vector<Case> cases = {
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", 0, ServiceState::Running},
      {"SubState=running\nActiveState=active\nLoadState=loaded", 0, ServiceState::Running},
      {"LoadState=loaded\nActiveState=reloading\nSubState=reload\n", 0, ServiceState::Running},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\n", 0, ServiceState::StartPending},
      {"LoadState=loaded\nActiveState=activating\nSubState=auto-restart\n", 0,
       ServiceState::StartPending},
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\n", 0,
       ServiceState::StopPending},
      {"LoadState=loaded\nActiveState=inactive\nSubState=dead\n", 0, ServiceState::Stopped},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\n", 0, ServiceState::Stopped},
      {"LoadState=masked\nActiveState=inactive\nSubState=dead\n", 0, ServiceState::Stopped},
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\n", 0, ServiceState::NotInstalled},
      // systemctl that cannot answer: the service cannot be asked.
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", 1, ServiceState::NotInstalled},
      {"", 0, ServiceState::NotInstalled},
      {"Failed to connect to bus\n", 0, ServiceState::NotInstalled},
  };
  for (const Case& c : cases) {
    Show(c.show, c.rc);
    EXPECT_EQ(ServiceStateName(ctl_->Query("quellmarksvc")), ServiceStateName(c.expected))
        << c.show << " (exit " << c.rc << ")";
    EXPECT_EQ(TakeCalls(), kShowCall);
  }
}

TEST_F(SystemdBackendTest, StartAndStopDoNotWaitForTheJob) {
  // Start only checks the exit code of "start --no-block"; with no rc file the script exits 0.
  EXPECT_TRUE(ctl_->Start("quellmarksvc"));
  EXPECT_EQ(TakeCalls(), "start --no-block quellmarksvc.service\n");

  struct Case {
    std::string show;
    ServiceState after;
  };
  // An active unit right after an accepted stop reads StopPending, because the stop job is queued
  // but not begun.
  const std::vector<Case> cases = {
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\n",
       ServiceState::StopPending},
      // The job is queued but not begun yet.
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", ServiceState::StopPending},
      {"LoadState=loaded\nActiveState=inactive\nSubState=dead\n", ServiceState::Stopped},
  };
  for (const Case& c : cases) {
    Show(c.show);
    ServiceState after = ServiceState::Running;
    EXPECT_TRUE(ctl_->Stop("quellmarksvc", &after));
    EXPECT_EQ(ServiceStateName(after), ServiceStateName(c.after)) << c.show;
    EXPECT_EQ(TakeCalls(), std::string("stop --no-block quellmarksvc.service\n") + kShowCall);
  }
  // Without state_after the Query still runs; these two calls stay in the calls file and are not
  // checked.
  EXPECT_TRUE(ctl_->Stop("quellmarksvc", nullptr));

  // Refused (no such unit, no permission).
  WriteFile(dir_ / "rc", "5\n");
  Show("LoadState=not-found\nActiveState=inactive\nSubState=dead\n");
  EXPECT_FALSE(ctl_->Start("quellmarksvc"));
  ServiceState after = ServiceState::Running;
  EXPECT_FALSE(ctl_->Stop("quellmarksvc", &after));
  EXPECT_EQ(after, ServiceState::NotInstalled);
}

TEST_F(SystemdBackendTest, OddNamesAndAMissingSystemctlNeverReachAService) {
  // Each name fails IsValidServiceName before systemctl runs: empty, a leading '-' or '.', or a
  // character outside the allowed set (' ', '/', ';').
  for (const char* name : {"", "-h", "--now", "../quellmarksvc", "a b", "x/y", ".hidden", "a;b"}) {
    EXPECT_EQ(ctl_->Query(name), ServiceState::NotInstalled) << name;
    EXPECT_FALSE(ctl_->Start(name)) << name;
    ServiceState after = ServiceState::Running;
    EXPECT_FALSE(ctl_->Stop(name, &after)) << name;
    EXPECT_EQ(after, ServiceState::NotInstalled);
  }
  // The script never ran, so nothing was appended to calls.
  EXPECT_EQ(TakeCalls(), "");

  // A path that cannot be spawned makes RunProgram return -1, which every method treats as a
  // refusal.
  env_.Set("QUELLMARK_SYSTEMCTL", dir_ / "no-such-program");
  auto missing = MakeSystemdServiceControl();
  EXPECT_EQ(missing->Query("quellmarksvc"), ServiceState::NotInstalled);
  EXPECT_FALSE(missing->Start("quellmarksvc"));
  EXPECT_FALSE(missing->Stop("quellmarksvc", nullptr));
}

// Only when /run/systemd/system is a folder does MakeSystemServiceControl choose systemd.
// Otherwise the process backend answers and the script is never called. The run folder points into
// the temp folder so that backend never touches the default one.
TEST_F(SystemdBackendTest, SystemControlAsksSystemdOnlyWhereItRuns) {
  env_.Set("QUELLMARK_RUN_DIR", dir_ / "run");
  Show("LoadState=loaded\nActiveState=active\nSubState=running\n");
  const bool systemd = std::filesystem::is_directory("/run/systemd/system");
  const ServiceState s = MakeSystemServiceControl()->Query("quellmarksvc");
  EXPECT_EQ(TakeCalls(), systemd ? kShowCall : "");
  if (systemd) {
    EXPECT_EQ(s, ServiceState::Running);
  }
}

// --- process backend --------------------------------------------------------------------------

#ifdef QM_SERVICE_PROBE
constexpr bool kHaveProbe = true;
// Path of the probe program, given by the build.
const std::string kProbePath = QM_SERVICE_PROBE;
#else
constexpr bool kHaveProbe = false;
const std::string kProbePath;
#endif
// The probe's service name is its file name; it sits beside this test program.
const std::string kProbe = "qm-svc-probe";

class ProcessBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the probe, every process-backend test is skipped.
    if (!kHaveProbe) GTEST_SKIP() << "the service host is not part of this build";
    // Lets the other account that AnotherAccountCannotStopTheService switches to reach the run
    // folder inside.
    chmod(dir_.path().c_str(), 0755);  // for the test that runs as another account
    // Reaches every probe started, because Launch copies this process's environment into the
    // child.
    env_.Set("QUELLMARK_EVENTLOG_FILE", dir_ / "events.log");
  }
  void TearDown() override {
    // Let gated probes go, and leave no process behind whatever failed.
    WriteFile(dir_ / "start-gate", "");
    WriteFile(dir_ / "stop-gate", "");
    for (pid_t pid : pids_) {
      // Kills only while the pid still runs the probe, so a recycled pid is never signalled.
      // waitpid then reaps probes this process started and simply fails for others.
      if (ProcessRunsProgram(pid, kProbe)) kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // run_dir is always overwritten with the test's run folder, whatever the caller passed.
  std::unique_ptr<ServiceControl> Control(ProcessServiceOptions options = {}) {
    options.run_dir = RunDir();
    return MakeProcessServiceControl(std::move(options));
  }
  std::string RunDir() { return dir_ / "run"; }
  void GateStart() { env_.Set("PROBE_START_GATE", dir_ / "start-gate"); }
  void GateStop() { env_.Set("PROBE_STOP_GATE", dir_ / "stop-gate"); }
  void Open(const char* gate) { WriteFile(dir_ / gate, ""); }

  // The pid in the probe's pid file once it is there (and remembered for the clean-up).
  pid_t PidOf(const std::string& name = kProbe) {
    pid_t pid = 0;
    // Waits up to 20 s and gives 0 when no valid pid file appears in time. Only positive pids are
    // remembered.
    WaitUntil([&] {
      auto content = ReadPidFile(RunDir(), name);
      pid = content ? content->pid : 0;
      return pid > 0;
    });
    if (pid > 0) pids_.insert(pid);
    return pid;
  }
  bool WaitForState(ServiceControl& ctl, ServiceState want, const std::string& name = kProbe) {
    // Each poll calls Query, which also reaps children and sends an overdue SIGKILL, so waiting
    // drives the backend's bookkeeping.
    return WaitUntil([&] { return ctl.Query(name) == want; });
  }

  TempDir dir_;
  ScopedEnv env_;
  std::set<pid_t> pids_;
};

TEST_F(ProcessBackendTest, StartGoesThroughStartPendingToRunningAndStopToStopped) {
  GateStart();
  GateStop();
  auto ctl = Control();
  // Found in this test program's own folder, the first one SearchDirs adds.
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::Stopped);  // found beside this program

  ASSERT_TRUE(ctl->Start(kProbe));
  // No pid file exists yet, so the child entry alone gives StartPending.
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::StartPending);
  const pid_t pid = PidOf();
  ASSERT_GT(pid, 0);
  auto starting = ReadPidFile(RunDir(), kProbe);
  ASSERT_TRUE(starting);
  // With the start gate closed the file says starting, which Query reports as StartPending.
  EXPECT_EQ(starting->state, PidFileState::Starting);
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::StartPending);
  // Start refuses whenever Query finds a live process for the name.
  EXPECT_FALSE(ctl->Start(kProbe));  // one instance at a time

  Open("start-gate");
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  EXPECT_FALSE(ctl->Start(kProbe));
  // Detached: a session of its own, output appended to the log in the run folder.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_TRUE(std::filesystem::exists(RunDir() + "/" + kProbe + ".log"));

  ServiceState after = ServiceState::Running;
  ASSERT_TRUE(ctl->Stop(kProbe, &after));
  // SIGTERM was sent and the stop request recorded, so even a file still saying running reads
  // StopPending.
  EXPECT_EQ(after, ServiceState::StopPending);
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::StopPending);
  Open("stop-gate");
  // Stopped needs the pid file gone or stale, the child reaped by ReapChildren, and the program
  // still found.
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped));
  // Collected, not left a zombie; the file went with it.
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(ReadPidFile(RunDir(), kProbe));

  // Stopping what does not run: nothing to do.
  after = ServiceState::Running;
  // Nothing lives, Query says Stopped, and Stop reports success for that.
  EXPECT_TRUE(ctl->Stop(kProbe, &after));
  EXPECT_EQ(after, ServiceState::Stopped);

  // And it starts again.
  ASSERT_TRUE(ctl->Start(kProbe));
  Open("start-gate");
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  // Only to record the new pid for TearDown.
  PidOf();
  ASSERT_TRUE(ctl->Stop(kProbe, nullptr));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped));
}

TEST_F(ProcessBackendTest, FailedStartNeverReadsRunning) {
  GateStart();
  env_.Set("PROBE_START_FAIL", "1");
  auto ctl = Control();
  ASSERT_TRUE(ctl->Start(kProbe));
  const pid_t pid = PidOf();
  Open("start-gate");
  std::set<ServiceState> seen;
  // Records every state seen until Stopped, so a brief Running between polls of a failing start
  // would still show up.
  ASSERT_TRUE(WaitUntil([&] {
    const ServiceState s = ctl->Query(kProbe);
    seen.insert(s);
    return s == ServiceState::Stopped;
  }));
  EXPECT_FALSE(seen.count(ServiceState::Running));
  // The probe was reaped by ReapChildren during the polling Queries, so no zombie holds the pid.
  EXPECT_TRUE(ProcessGone(pid));
}

// A program that never writes a pid file reads StartPending while the process the backend
// started lives; stopping it signals that process, which is then collected (no zombie).
TEST_F(ProcessBackendTest, ItsOwnChildWithoutPidFileIsPendingAndCollected) {
  const std::string programs = dir_ / "programs";
  std::filesystem::create_directory(programs);
  // The script writes its shell pid and then execs sleep, so that same pid lives on without ever
  // writing a pid file.
  MakeExecutable(programs + "/qm-svc-silent",
                 "#!/bin/sh\necho $$ > '" + dir_ / "silent.pid" + "'\nexec sleep 60\n");
  auto ctl = Control({.program_dirs = {programs}});
  EXPECT_EQ(ctl->Query("qm-svc-silent"), ServiceState::Stopped);
  ASSERT_TRUE(ctl->Start("qm-svc-silent"));
  // No pid file exists, and saw_pid_file and stop_sent are both false, so the child entry gives
  // StartPending.
  EXPECT_EQ(ctl->Query("qm-svc-silent"), ServiceState::StartPending);
  EXPECT_FALSE(ctl->Start("qm-svc-silent"));
  pid_t pid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    pid = std::atoi(ReadFile(dir_ / "silent.pid").c_str());
    return pid > 0;
  }));
  ServiceState after = ServiceState::Running;
  ASSERT_TRUE(ctl->Stop("qm-svc-silent", &after));
  // stop_sent is now set on the child, so it reads StopPending though it never had a pid file.
  EXPECT_EQ(after, ServiceState::StopPending);
  // sleep ends on SIGTERM and is reaped; with no file and no child left, the state is Stopped.
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped, "qm-svc-silent"));
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(ProcessBackendTest, StalePidFilesReadStoppedAndNothingIsSignalled) {
  // Reaped at once, so its pid names no process unless it has been recycled.
  pid_t ended = Spawn("/bin/true", {}, {});
  ASSERT_EQ(WaitChild(ended), 0);
  struct Case {
    std::string text;
    bool removed;
  };
  // An ended pid gives Gone and this test's own pid runs another program, giving Other; both have
  // the file removed. Unparseable text makes ReadPidFile return nullopt, so the file is neither
  // trusted nor removed.
  const std::vector<Case> cases = {
      {std::to_string(ended) + " running\n", true},     // the process is gone
      {std::to_string(getpid()) + " running\n", true},  // its pid went to another program
      {std::to_string(getpid()) + " stopping\n", true},
      {"garbage\n", false},  // not ours to judge
  };
  auto ctl = Control();
  std::filesystem::create_directories(RunDir());
  for (const Case& c : cases) {
    const std::string file = PidFilePath(RunDir(), kProbe);
    WriteFile(file, c.text);
    // Stopped rather than NotInstalled because the probe program is found.
    EXPECT_EQ(ctl->Query(kProbe), ServiceState::Stopped) << c.text;
    EXPECT_EQ(std::filesystem::exists(file), !c.removed) << c.text;
    // Written again because the Query above may have removed it.
    WriteFile(file, c.text);
    ServiceState after = ServiceState::Running;
    // Stop finds no live pid, signals nothing, and returns true because the state is Stopped.
    EXPECT_TRUE(ctl->Stop(kProbe, &after)) << c.text;  // and this process lives on
    EXPECT_EQ(after, ServiceState::Stopped);
  }
  // A stale file does not keep the service from starting.
  WriteFile(PidFilePath(RunDir(), kProbe), std::to_string(getpid()) + " running\n");
  ASSERT_TRUE(ctl->Start(kProbe));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  PidOf();
  ASSERT_TRUE(ctl->Stop(kProbe, nullptr));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped));
}

TEST_F(ProcessBackendTest, WithoutProgramTheServiceIsNotInstalled) {
  auto ctl = Control();
  const std::string name = "qm-no-such-service";
  // No executable of this name exists in any search folder.
  EXPECT_EQ(ctl->Query(name), ServiceState::NotInstalled);
  EXPECT_FALSE(ctl->Start(name));
  ServiceState after = ServiceState::Running;
  EXPECT_FALSE(ctl->Stop(name, &after));
  EXPECT_EQ(after, ServiceState::NotInstalled);
  // A stale pid file changes nothing.
  ASSERT_TRUE(WritePidFile(RunDir(), name, getpid(), PidFileState::Running));
  EXPECT_EQ(ctl->Query(name), ServiceState::NotInstalled);
  // All of these fail IsValidServiceName before any lookup; "tests/qm-svc-probe" contains '/'.
  for (const char* odd : {"", "../qm-svc-probe", "-qm-svc-probe", "tests/qm-svc-probe"})
    EXPECT_EQ(ctl->Query(odd), ServiceState::NotInstalled) << odd;
  // Given folders replace the system ones (this program's own folder still comes first).
  const std::string programs = dir_ / "programs";
  std::filesystem::create_directory(programs);
  MakeExecutable(programs + "/qm-svc-elsewhere", "#!/bin/sh\n");
  WriteFile(programs + "/qm-svc-not-executable", "#!/bin/sh\n");
  auto system_dirs = Control();
  auto given_dirs = Control({.program_dirs = {programs}});
  // The test needs this system program to exist.
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/nologin"));
  EXPECT_EQ(system_dirs->Query("nologin"), ServiceState::Stopped);
  // Given program_dirs replace the four system folders, so nologin is not found there.
  EXPECT_EQ(given_dirs->Query("nologin"), ServiceState::NotInstalled);
  EXPECT_EQ(system_dirs->Query("qm-svc-elsewhere"), ServiceState::NotInstalled);
  EXPECT_EQ(given_dirs->Query("qm-svc-elsewhere"), ServiceState::Stopped);
  // A regular file without execute permission fails IsExecutableFile.
  EXPECT_EQ(given_dirs->Query("qm-svc-not-executable"), ServiceState::NotInstalled);
  // Still found, because this program's folder comes before the given ones.
  EXPECT_EQ(given_dirs->Query(kProbe), ServiceState::Stopped);
}

// An instance started by someone else is seen and stopped through its pid file; a second
// instance started by hand does not hide it.
TEST_F(ProcessBackendTest, AnInstanceStartedElsewhereIsSeenAndStopped) {
  auto ctl = Control();
  // The probe is started directly, with the run folder in its environment, so it writes its pid
  // file where ctl reads.
  const std::map<std::string, std::string> env = {{"QUELLMARK_RUN_DIR", RunDir()}};
  const pid_t first = Spawn(kProbePath, {}, env);
  ASSERT_GT(first, 0);
  pids_.insert(first);
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  // The probe is not ctl's child, yet its live pid file blocks Start.
  EXPECT_FALSE(ctl->Start(kProbe));

  auto second_env = env;
  second_env["PROBE_START_FAIL"] = "1";
  // This second instance must exit 1 and leave the first one's pid file in place.
  const pid_t second = Spawn(kProbePath, {}, second_env);
  EXPECT_EQ(WaitChild(second), 1);
  // value_or keeps the check from throwing when the file is missing; the default pid then fails
  // the comparison.
  EXPECT_EQ(ReadPidFile(RunDir(), kProbe).value_or(PidFileContent{}).pid, first);
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::Running);

  ServiceState after = ServiceState::Running;
  ASSERT_TRUE(ctl->Stop(kProbe, &after));
  // Either StopPending or Stopped, depending on how fast the probe ends before Stop queries again.
  EXPECT_NE(after, ServiceState::Running);
  // This test, not the backend, is the parent, so WaitChild reaps the probe.
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::Stopped);
}

TEST_F(ProcessBackendTest, AStopGraceEndsAServiceThatDoesNotStop) {
  GateStop();  // never opened: the probe's stop hangs
  // 100 ms of grace: the first Query at least that long after Stop sends SIGKILL through
  // EscalateIfDue.
  auto ctl = Control({.stop_grace = 100ms});
  ASSERT_TRUE(ctl->Start(kProbe));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  const pid_t pid = PidOf();
  ServiceState after = ServiceState::Running;
  ASSERT_TRUE(ctl->Stop(kProbe, &after));
  EXPECT_EQ(after, ServiceState::StopPending);
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped));
  // SIGKILL leaves the pid file behind; the next Query sees Gone and removes it.
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(std::filesystem::exists(PidFilePath(RunDir(), kProbe)));
}

// Only the owner of the service or root may stop it: a console of another account is refused
// and sees the service still running (read through its command name: exe is not readable).
TEST_F(ProcessBackendTest, AnotherAccountCannotStopTheService) {
  // Switching to another account needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a service under another account";
  auto ctl = Control();
  ASSERT_TRUE(ctl->Start(kProbe));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Running));
  const pid_t pid = PidOf();

  // The forked child switches to an unprivileged account and uses a backend of its own. Exit codes
  // 10 to 13 name the step that failed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes first, because after setuid the process could no longer change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto other = MakeProcessServiceControl({.run_dir = RunDir()});
    // The exe link of root's process cannot be read, so CheckPid falls back to comm. The probe's
    // 12-character name fits within 15 and matches.
    if (other->Query(kProbe) != ServiceState::Running) _exit(11);
    ServiceState after = ServiceState::Stopped;
    // kill fails with EPERM, so Stop returns false and state_after keeps the Running it queried.
    if (other->Stop(kProbe, &after)) _exit(12);
    if (after != ServiceState::Running) _exit(13);
    _exit(0);
  }
  EXPECT_EQ(WaitChild(child), 0) << "10 setuid, 11 query, 12 stop accepted, 13 state after";
  EXPECT_TRUE(ProcessRunsProgram(pid, kProbe));
  // The refused attempt recorded nothing in ctl, which still reads Running.
  EXPECT_EQ(ctl->Query(kProbe), ServiceState::Running);
  ASSERT_TRUE(ctl->Stop(kProbe, nullptr));
  ASSERT_TRUE(WaitForState(*ctl, ServiceState::Stopped));
}

// --- the real gateway service -----------------------------------------------------------------

#ifdef QM_QUELLMARKSVC
TEST(ProcessBackendGateway, StartsAndStopsQuellmarksvc) {
  TempDir dir;
  ScopedEnv env;
  const char* source = std::getenv("QM_SOURCE_DIR");
  // Uses the source folder from the environment at run time, else the one compiled in.
  const std::string schema =
      std::string(source && *source ? source : QM_SOURCE_ROOT) + "/schema/sqlite.sql";
  const std::string db = dir / "bill.db";
  // Builds the database from the schema; -bail stops sqlite3 at the first error.
  const pid_t sqlite = Spawn("sqlite3", {"-bail", db, ".read " + schema}, {});
  ASSERT_GT(sqlite, 0) << "no sqlite3";
  ASSERT_EQ(WaitChild(sqlite, 60s), 0) << "sqlite3 " << schema;
  // A capture file without frames: the engine opens it and idles.
  const unsigned char pcap_header[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2,    0,    4, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0xff, 0xff, 0, 0, 1, 0, 0, 0};
  // The 24 bytes are passed with an explicit length, since the bytes include zeros.
  WriteFile(dir / "empty.pcap", std::string(reinterpret_cast<const char*>(pcap_header), 24));
  {
    SettingsStore settings(dir / "quellmark.reg");
    ASSERT_TRUE(
        settings.SetText("", "bill dsn", "Driver=SQLite3;Database=" + db + ";Timeout=10000"));
    ASSERT_TRUE(settings.SetText("", "NIC", "file:" + dir / "empty.pcap"));
    ASSERT_TRUE(settings.SetText("", "Enforcement", "0"));
    ASSERT_TRUE(settings.SetText("", "ControlSocket", dir / "control.sock"));
    ASSERT_TRUE(settings.SetText("", "ControlAllow", std::to_string(getuid())));
    ASSERT_TRUE(settings.SetText("", "timer", "60"));
    ASSERT_TRUE(settings.SetBinary("localip", "net0", 0xC0A80000));
    ASSERT_TRUE(settings.SetBinary("localip", "mask0", 0xFFFFFF00));
  }
  env.Set("QUELLMARK_SETTINGS", dir / "quellmark.reg");
  env.Set("QUELLMARK_ETC", dir / "etc");
  env.Set("QUELLMARK_EVENTLOG_FILE", dir / "events.log");
  const std::string run = dir / "run";
  auto diagnosis = [&] {
    return "--- output\n" + ReadFile(run + "/quellmarksvc.log") + "--- events\n" +
           ReadFile(dir / "events.log");
  };

  // The program is found in this build tree (beside the tests' build folders).
  auto ctl = MakeProcessServiceControl({.run_dir = run});
  // Found through the build-tree search: a CMakeCache.txt above this program adds the module
  // folders.
  EXPECT_EQ(ctl->Query("quellmarksvc"), ServiceState::Stopped);
  ASSERT_TRUE(ctl->Start("quellmarksvc"));
  // Waits for either outcome, so a failed start ends the wait early and the next assert prints the
  // output and event logs.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const ServiceState s = ctl->Query("quellmarksvc");
        return s == ServiceState::Running || s == ServiceState::Stopped;
      },
      60s));
  ASSERT_EQ(ctl->Query("quellmarksvc"), ServiceState::Running) << diagnosis();
  auto content = ReadPidFile(run, "quellmarksvc");
  ASSERT_TRUE(content);
  const pid_t pid = content->pid;
  // Checks that the pid belongs to the built program itself, not another program of the same name.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            std::filesystem::canonical(QM_QUELLMARKSVC));
  // The event log must hold this code after the start; diagnosis prints both logs when it does
  // not.
  EXPECT_NE(ReadFile(dir / "events.log").find("0xC0000011"), std::string::npos) << diagnosis();

  ServiceState after = ServiceState::Running;
  ASSERT_TRUE(ctl->Stop("quellmarksvc", &after));
  EXPECT_EQ(after, ServiceState::StopPending);
  const bool stopped =
      WaitUntil([&] { return ctl->Query("quellmarksvc") == ServiceState::Stopped; }, 60s);
  // Kills the service before the assert, so a hung service is not left running.
  if (!stopped) kill(pid, SIGKILL);
  ASSERT_TRUE(stopped) << diagnosis();
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(std::filesystem::exists(PidFilePath(run, "quellmarksvc")));
  // The event log must hold this code once the service has stopped.
  EXPECT_NE(ReadFile(dir / "events.log").find("0xC0000012"), std::string::npos) << diagnosis();
}
#endif

}  // namespace
}  // namespace qm
