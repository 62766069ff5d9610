/*
 * Tests the service host in two layers. Pure functions are called directly: command-line parsing,
 * unit file text, and install and remove against a fake systemctl script. The probe service is
 * spawned as a child process, and its event log, pid file, exit code and output are checked.
 * StartProbe gives each child a pruned copy of this process's environment plus the test's own
 * variables, and WaitProbe drains the child's output pipe before reaping it. Gate files let a test
 * hold the probe inside Start or Stop while it inspects the state in between.
 */
#include "qm/servicehost.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "qm/service_control.h"
#include "test_util.h"

// Declared by hand because StartProbe walks the current environment entry by entry to build the
// child's.
extern char** environ;

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Matches the probe's default (non-portal) naming, so unit text and unit file names built from it
// agree with what the probe itself writes.
ServiceDescription Gateway() {
  ServiceDescription d;
  d.name = "quellmarksvc";
  d.display_name = "Quellmark Service";
  d.description = "Provides main Quellmark functionality like traffic monitoring and management";
  d.event_source = "Quellmark";
  return d;
}

// Each case is checked against HostCommand; the argument list excludes the program name, which the
// loop prepends.
TEST(ServiceHostCommandLine, SwitchesInAnyCaseAfterDashOrSlash) {
  struct Case {
    std::vector<const char*> args;
    HostCommand expected;
  };
  // Only the last argument is read as the switch, so {"x", "-regserver"} still registers while
  // {"-Service", "now"} is Unknown. An empty list means a plain foreground Run. A prefix of "-",
  // "--" or "/" is accepted, but a missing prefix, a truncated name or an extended name is not.
  const std::vector<Case> cases = {
      {{}, HostCommand::Run},
      {{"-Service"}, HostCommand::Service},
      {{"/service"}, HostCommand::Service},
      {{"-SERVICE"}, HostCommand::Service},
      {{"/sErViCe"}, HostCommand::Service},
      {{"--service"}, HostCommand::Service},
      {{"-RegServer"}, HostCommand::RegServer},
      {{"/regserver"}, HostCommand::RegServer},
      {{"-UnregServer"}, HostCommand::UnregServer},
      {{"/UNREGSERVER"}, HostCommand::UnregServer},
      {{"--help"}, HostCommand::Help},
      {{"/?"}, HostCommand::Help},
      // The switch runs to the end of the command line.
      {{"-Service", "now"}, HostCommand::Unknown},
      {{"Service"}, HostCommand::Unknown},
      {{"-Servic"}, HostCommand::Unknown},
      {{"-Services"}, HostCommand::Unknown},
      {{"x", "-regserver"}, HostCommand::RegServer},
  };
  for (const Case& c : cases) {
    // argv[0] stands in the program name slot, as in main, so the parser sees the case's arguments
    // from index 1 on.
    std::vector<const char*> argv = {"quellmarksvc"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    // The arguments are joined into shown so that a failing expectation names its case.
    for (const char* a : c.args) shown += std::string(" ") + a;
    EXPECT_EQ(ParseHostCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected)
        << shown;
  }
}

TEST(ServiceHostUnit, StartsAfterTheNetworkAndRestartsOnFailure) {
  // The Type line depends on the build: with systemd support the host reports readiness and the
  // unit says notify, otherwise simple.
  const std::string type = QM_HAVE_SYSTEMD ? "notify" : "simple";
  EXPECT_EQ(UnitFileText(Gateway(), "/usr/sbin/quellmarksvc"),
            "# Quellmark Service (quellmarksvc), written by \"quellmarksvc -Service\"; "
            "\"quellmarksvc -UnregServer\" removes it.\n"
            "[Unit]\n"
            "Description=Provides main Quellmark functionality like traffic monitoring and "
            "management\n"
            "Documentation=man:quellmarksvc(8)\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "Type=" +
                type +
                "\n"
                "ExecStart=/usr/sbin/quellmarksvc\n"
                "Restart=on-failure\n"
                "RestartSec=5s\n"
                "\n[Install]\n"
                "WantedBy=multi-user.target\n");
  // systemd would split the path at the blank and expand % and $.
  std::string odd = UnitFileText(Gateway(), "/opt/my apps/50%$off/quellmarksvc");
  // The whole ExecStart line is matched between newlines, so the quotes, the doubled %% and the
  // doubled $$ must all appear together.
  EXPECT_NE(odd.find("\nExecStart=\"/opt/my apps/50%%$$off/quellmarksvc\"\n"), std::string::npos)
      << odd;
}

// Two fake systemctl scripts append their arguments, one call per line, to the calls file; the
// second also exits 1 so failure paths can be driven. env_ points the unit folder at the temporary
// directory, marks it as given explicitly and claims systemd is running.
class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "systemctl-ok", "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "calls") + "'\n");
    WriteFile(dir_ / "systemctl-fails",
              "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "calls") + "'\nexit 1\n");
    chmod((dir_ / "systemctl-ok").c_str(), 0755);
    chmod((dir_ / "systemctl-fails").c_str(), 0755);
    env_.unit_dir = dir_.path();
    env_.unit_dir_overridden = true;
    env_.systemd_running = true;
    env_.systemctl = dir_ / "systemctl-ok";
  }
  // The unit file is named after the service plus ".service".
  std::string UnitPath() { return dir_ / "quellmarksvc.service"; }
  // Lists each systemctl invocation in order, one line of arguments per call.
  std::string Calls() { return ReadFile(dir_ / "calls"); }

  TempDir dir_;
  UnitEnvironment env_;
  std::string out_, err_;
};

TEST_F(ServiceInstallTest, InstallWritesAndEnablesRemovalUndoesIt) {
  ASSERT_EQ(InstallService(Gateway(), env_, "/usr/sbin/quellmarksvc", out_, err_), 0) << err_;
  EXPECT_EQ(ReadFile(UnitPath()), UnitFileText(Gateway(), "/usr/sbin/quellmarksvc"));
  // daemon-reload comes before enable, so systemd knows the freshly written unit before it is
  // enabled.
  EXPECT_EQ(Calls(), "daemon-reload\nenable quellmarksvc.service\n");
  EXPECT_NE(out_.find("enabled"), std::string::npos) << out_;

  // Installing again rewrites the unit (e.g. after the program moved) and stays enabled.
  ASSERT_EQ(InstallService(Gateway(), env_, "/opt/q/quellmarksvc", out_, err_), 0) << err_;
  EXPECT_NE(ReadFile(UnitPath()).find("ExecStart=/opt/q/quellmarksvc\n"), std::string::npos);

  // Removing the calls file first leaves only removal's calls for the check below.
  std::filesystem::remove(dir_ / "calls");
  ASSERT_EQ(RemoveService(Gateway(), env_, out_, err_), 0) << err_;
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  // Removal disables with --now before deleting the unit, then reloads so systemd forgets it.
  EXPECT_EQ(Calls(), "disable --now quellmarksvc.service\ndaemon-reload\n");

  out_.clear();
  // A second removal finds no unit; it still exits 0 and reports that nothing was there.
  EXPECT_EQ(RemoveService(Gateway(), env_, out_, err_), 0);
  EXPECT_NE(out_.find("No unit"), std::string::npos) << out_;
}

TEST_F(ServiceInstallTest, FailuresSayWhatFailedAndExitNonZero) {
  // Every systemctl call now exits 1, and both install and removal must report it with exit code
  // 1.
  env_.systemctl = dir_ / "systemctl-fails";
  EXPECT_EQ(InstallService(Gateway(), env_, "/usr/sbin/quellmarksvc", out_, err_), 1);
  EXPECT_NE(err_.find("Couldn't open service manager"), std::string::npos) << err_;

  err_.clear();
  EXPECT_EQ(RemoveService(Gateway(), env_, out_, err_), 1);
  EXPECT_NE(err_.find("Couldn't open service"), std::string::npos) << err_;
  EXPECT_TRUE(std::filesystem::exists(UnitPath()));  // not deleted behind a running service

  err_.clear();
  // A unit folder that does not exist makes install fail while writing the unit.
  env_.unit_dir = dir_ / "missing";
  EXPECT_EQ(InstallService(Gateway(), env_, "/usr/sbin/quellmarksvc", out_, err_), 1);
  EXPECT_NE(err_.find("Couldn't create service"), std::string::npos) << err_;
}

TEST_F(ServiceInstallTest, WithoutSystemdNoUnitIsInstalledAndTheForegroundIsNamed) {
  // Without systemd and without an explicit folder, install only names the program to run in the
  // foreground.
  env_.systemd_running = false;
  env_.unit_dir_overridden = false;
  EXPECT_EQ(InstallService(Gateway(), env_, "/usr/sbin/quellmarksvc", out_, err_), 0);
  EXPECT_NE(out_.find("no unit was installed"), std::string::npos) << out_;
  EXPECT_NE(out_.find("/usr/sbin/quellmarksvc"), std::string::npos) << out_;
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  // No calls file means systemctl was never invoked.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "calls"));

  // A unit folder given explicitly is written even so, and not enabled.
  out_.clear();
  // With the folder given explicitly the unit is written, but since systemd is not running nothing
  // is enabled.
  env_.unit_dir_overridden = true;
  EXPECT_EQ(InstallService(Gateway(), env_, "/usr/sbin/quellmarksvc", out_, err_), 0);
  EXPECT_TRUE(std::filesystem::exists(UnitPath()));
  EXPECT_NE(out_.find("not enabled"), std::string::npos) << out_;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "calls"));
}

// --- the probe service, run as a process ----------------------------------------------------

struct Probe {
  // pid stays -1 when the pipe or the spawn failed; out_fd is the read end of the child's output
  // pipe.
  pid_t pid = -1;
  int out_fd = -1;
};

// The probe's standard output (and its standard error too when merge_stderr) is read by WaitProbe.
Probe StartProbe(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, bool merge_stderr = false) {
  // posix_spawn takes char* pointers, so the strings are kept alive in argv_s and non-const data()
  // pointers are collected from them.
  std::vector<std::string> argv_s = {QM_PROBE_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  // NOTIFY_SOCKET and every PROBE_ and QUELLMARK_ variable are dropped so that inherited settings
  // cannot reach the probe. Any name the test sets itself is dropped too, so each name appears
  // once.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name != "NOTIFY_SOCKET" && !env.count(name) && name.rfind("PROBE_", 0) != 0 &&
        name.rfind("QUELLMARK_", 0) != 0)
      env_s.push_back(entry);
  }
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  // On pipe failure a default Probe with pid -1 is returned.
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Both descriptors share one pipe, so the output from stdout and stderr interleaves in the order
  // it was written.
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  Probe p;
  // A failed spawn leaves pid at -1, but out_fd is still handed back.
  if (posix_spawn(&p.pid, QM_PROBE_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
    p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read in WaitProbe would never see end of file while
  // this process still held a writer.
  close(fds[1]);
  p.out_fd = fds[0];
  return p;
}

// Waits for the probe to end; its exit code, or -1 for a signal or a time-out.
int WaitProbe(Probe& p, std::string* out = nullptr) {
  std::string text;
  char buf[1024];
  // Reads until end of file, which comes only when every holder of the write end has closed it.
  // This step therefore waits for the probe to exit or close its output, with no time limit of its
  // own.
  for (ssize_t n; (n = read(p.out_fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(p.out_fd);
  if (out) *out = text;
  int status = 0;
  // Then polls for up to 2000 × 10 ms, about 20 s. After that the probe is killed and reaped, so
  // no child is left behind.
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(p.pid, &status, WNOHANG) == p.pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(p.pid, SIGKILL);
  waitpid(p.pid, &status, 0);
  return -1;
}

// Polls the whole file for up to 2000 × 10 ms, about 20 s.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The event identifiers in the log, in order.
std::vector<std::string> Ids(const std::string& log) {
  std::vector<std::string> ids;
  for (size_t pos = log.find(" 0x"); pos != std::string::npos; pos = log.find(" 0x", pos + 1))
    ids.push_back(log.substr(pos + 1, 10));
  return ids;
}

class ServiceRunTest : public ::testing::Test {
 protected:
  std::string LogPath() { return dir_ / "events.log"; }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) {
    // The log path is always forced, while the run folder below uses emplace, so a test's own
    // QUELLMARK_RUN_DIR wins.
    more["QUELLMARK_EVENTLOG_FILE"] = LogPath();
    // Never the pid file of a real service in /run/quellmark.
    more.emplace("QUELLMARK_RUN_DIR", dir_.path());
    return more;
  }
  TempDir dir_;
};

TEST_F(ServiceRunTest, ForegroundRunStopsCleanlyOnSigtermAndSigint) {
  // Each signal gets a fresh log and a fresh probe.
  for (int sig : {SIGTERM, SIGINT}) {
    std::filesystem::remove(LogPath());
    Probe p = StartProbe({}, Env());
    ASSERT_GT(p.pid, 0);
    // Waiting for the started event ensures the signal arrives after Start has returned.
    ASSERT_TRUE(WaitForText(LogPath(), "0xC0000011")) << ReadFile(LogPath());
    kill(p.pid, sig);
    EXPECT_EQ(WaitProbe(p), kExitStopped) << strsignal(sig);
    // Expected order: Start's "starting", the started event, Stop's "stopping", then the stopped
    // event.
    EXPECT_EQ(Ids(ReadFile(LogPath())),
              (std::vector<std::string>{"0x00000001", "0xC0000011", "0x00000002", "0xC0000012"}))
        << ReadFile(LogPath());
  }
}

TEST_F(ServiceRunTest, StopRequestDuringStartIsKept) {
  // Start sleeps 300 ms after logging "starting", so the SIGTERM below lands while Start is still
  // running. The run must still log the started event before it stops.
  Probe p = StartProbe({}, Env({{"PROBE_START_DELAY_MS", "300"}}));
  ASSERT_TRUE(WaitForText(LogPath(), "starting"));
  kill(p.pid, SIGTERM);
  EXPECT_EQ(WaitProbe(p), kExitStopped);
  EXPECT_EQ(Ids(ReadFile(LogPath())),
            (std::vector<std::string>{"0x00000001", "0xC0000011", "0x00000002", "0xC0000012"}));
}

TEST_F(ServiceRunTest, FailedStartStillStopsAndExitsNonZero) {
  Probe p = StartProbe({}, Env({{"PROBE_START_FAIL", "1"}}));
  EXPECT_EQ(WaitProbe(p), kExitStartFailed);
  // A failed Start logs no started event, yet Stop still runs and the stopped event is logged.
  EXPECT_EQ(Ids(ReadFile(LogPath())),
            (std::vector<std::string>{"0x00000001", "0x00000002", "0xC0000012"}));
}

// The pid file the console's process backend reads follows the run: "starting" during Start,
// "running" only after it succeeded, "stopping" from the stop request, gone at the end.
TEST_F(ServiceRunTest, ForegroundRunKeepsItsPidFile) {
  // This folder is two levels deep and does not exist yet, so the host has to create it; its mode
  // is checked below.
  const std::string run_dir = dir_ / "run/quellmark";  // made by the host
  const std::string pid_file = PidFilePath(run_dir, "quellmarksvc");
  Probe p = StartProbe({}, Env({{"QUELLMARK_RUN_DIR", run_dir},
                                {"PROBE_START_GATE", dir_ / "start"},
                                {"PROBE_STOP_GATE", dir_ / "stop"}}));
  ASSERT_GT(p.pid, 0);
  const std::string pid = std::to_string(p.pid);
  // The pid file holds one line, "<pid> <state>\n". The start gate keeps the probe in Start so
  // that the "starting" state can be observed.
  ASSERT_TRUE(WaitForText(pid_file, pid + " starting\n")) << ReadFile(pid_file);
  struct stat st {};
  ASSERT_EQ(stat(run_dir.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  WriteFile(dir_ / "start", "");
  ASSERT_TRUE(WaitForText(pid_file, pid + " running\n")) << ReadFile(pid_file);
  kill(p.pid, SIGTERM);
  // The stop gate holds the probe inside Stop, so "stopping" can be seen before the file is
  // removed.
  ASSERT_TRUE(WaitForText(pid_file, pid + " stopping\n")) << ReadFile(pid_file);
  WriteFile(dir_ / "stop", "");
  EXPECT_EQ(WaitProbe(p), kExitStopped);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run_dir),
                          std::filesystem::directory_iterator()),
            0);  // no temporary file left either
}

TEST_F(ServiceRunTest, FailedStartRemovesThePidFileWithoutEverSayingRunning) {
  const std::string pid_file = PidFilePath(dir_.path(), "quellmarksvc");
  // The gate keeps the failing Start waiting until the "starting" state has been seen.
  Probe p = StartProbe({}, Env({{"PROBE_START_FAIL", "1"}, {"PROBE_START_GATE", dir_ / "go"}}));
  ASSERT_TRUE(WaitForText(pid_file, std::to_string(p.pid) + " starting\n"));
  WriteFile(dir_ / "go", "");
  EXPECT_EQ(WaitProbe(p), kExitStartFailed);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST_F(ServiceRunTest, AnUnwritablePidFileIsOnlyAWarning) {
  WriteFile(dir_ / "plain", "");  // a file where the run folder would have to be made
  // Standard error is merged into the captured output so the warning can be found. A folder under
  // a plain file can never be created.
  Probe p = StartProbe({}, Env({{"QUELLMARK_RUN_DIR", dir_ / "plain/run"}}), true);
  ASSERT_TRUE(WaitForText(LogPath(), "0xC0000011")) << ReadFile(LogPath());
  kill(p.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(WaitProbe(p, &out), kExitStopped);
  // Said once, not at every change of state.
  const size_t first = out.find("warning: cannot write the pid file");
  EXPECT_NE(first, std::string::npos) << out;
  // Any second "warning" anywhere after the first one fails the test.
  EXPECT_EQ(out.find("warning", first + 1), std::string::npos) << out;
}

TEST_F(ServiceRunTest, ServiceMayEndTheRunWithItsOwnExitCode) {
  // The probe's worker asks to stop with code 4 at once. No signal is sent, and the run must exit
  // with 4 and still log the stopped event.
  Probe p = StartProbe({}, Env({{"PROBE_REQUEST_STOP", "4"}}));
  EXPECT_EQ(WaitProbe(p), 4);
  EXPECT_NE(ReadFile(LogPath()).find("0xC0000012"), std::string::npos);
}

TEST_F(ServiceRunTest, TextEventsGoToStandardOutputInTheForeground) {
  // In portal style the started and stopped events are text with id 0. The wait uses "starting",
  // which is logged by id and still goes to the log.
  Probe p = StartProbe({}, Env({{"PROBE_STYLE", "portal"}}));
  ASSERT_TRUE(WaitForText(LogPath(), "starting"));
  kill(p.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(WaitProbe(p, &out), kExitStopped);
  EXPECT_EQ(out, "Service started\nService stopped\n");
  EXPECT_EQ(ReadFile(LogPath()).find("Service st"), std::string::npos);
}

#if QM_HAVE_SYSTEMD
// What systemd sees: the run reports ready after the start and stopping at the stop, and text
// events go to the event log rather than to standard output.
TEST_F(ServiceRunTest, UnderSystemdReadinessAndStoppingAreReported) {
  const std::string socket_path = dir_ / "notify";
  // A datagram socket stands in for systemd's notify socket; its path is handed to the probe as
  // NOTIFY_SOCKET.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy is bounded one byte short, and addr{} already zeroed the last byte, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval timeout{20, 0};
  // A 20 s receive time-out turns a missing notification into "(nothing)" instead of a hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto next_message = [fd] {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("(nothing)");
  };

  Probe p = StartProbe({}, Env({{"PROBE_STYLE", "portal"}, {"NOTIFY_SOCKET", socket_path}}));
  EXPECT_NE(next_message().find("READY=1"), std::string::npos);
  kill(p.pid, SIGTERM);
  EXPECT_NE(next_message().find("STOPPING=1"), std::string::npos);
  std::string out;
  EXPECT_EQ(WaitProbe(p, &out), kExitStopped);
  close(fd);
  // Under systemd the text events leave standard output empty and go to the log in the format
  // checked below.
  EXPECT_EQ(out, "");
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find(" Portalsvc information 0x00000000 Service started\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" Portalsvc information 0x00000000 Service stopped\n"), std::string::npos)
      << log;
}
#endif

TEST_F(ServiceRunTest, SwitchesInstallAndRemoveTheUnitOfTheRunningProgram) {
  // This systemctl accepts every call, so only the unit file's presence is checked.
  WriteFile(dir_ / "systemctl", "#!/bin/sh\nexit 0\n");
  chmod((dir_ / "systemctl").c_str(), 0755);
  auto env =
      Env({{"QUELLMARK_SYSTEMD_DIR", dir_.path()}, {"QUELLMARK_SYSTEMCTL", dir_ / "systemctl"}});
  const std::string unit = dir_ / "quellmarksvc.service";

  Probe p = StartProbe({"/SERVICE"}, env);
  EXPECT_EQ(WaitProbe(p), 0);
  // ExecStart is compared with the canonical path of the probe, the resolved path of the running
  // program.
  const std::string exec = std::filesystem::canonical(QM_PROBE_PATH).string();
  EXPECT_NE(ReadFile(unit).find("\nExecStart=" + exec + "\n"), std::string::npos) << ReadFile(unit);

  p = StartProbe({"-unregserver"}, env);
  EXPECT_EQ(WaitProbe(p), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));

  std::string out;
  p = StartProbe({"-RegServer"}, env);
  EXPECT_EQ(WaitProbe(p, &out), 0);
  // -RegServer exits 0 but only reports that there is nothing to register.
  EXPECT_NE(out.find("Nothing to register"), std::string::npos) << out;

  // "-Servce" is a typo, so the run exits with the usage code.
  p = StartProbe({"-Servce"}, env);
  EXPECT_EQ(WaitProbe(p), kExitUsage);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));  // a typo never starts the service
}

}  // namespace
}  // namespace qm
