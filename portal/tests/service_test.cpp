// The Portalsvc program itself, run in the foreground with settings of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include "portal_fixture.h"
#include "qm/portal/pages.h"
#include "qm/settings.h"

namespace qm::portal::test {
namespace {

#ifdef QM_PORTALSVC_PATH

using namespace std::chrono_literals;

// Binds a fresh TCP socket to port 0 on any address so the kernel picks an unused port, reads that
// port back with getsockname, and closes the socket before returning the port in host byte order.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Each test gets its own temporary folder holding a copy of the web folder and a settings file,
// plus a path for the event log; Start hands those paths to the real program through its
// environment.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyWebFolder(dir.Path());
    settings = (dir.Path() / "quellmark.reg").string();
    events = (dir.Path() / "events.log").string();
    SettingsStore store(settings);
    // "path" names the temporary folder, so pictures are served from the copy made by
    // CopyWebFolder rather than from the build tree.
    ASSERT_TRUE(store.SetText("", "path", dir.Path().string()));
    // Nobody listens here: the gateway is away.
    ASSERT_TRUE(store.SetText("", "ControlSocket", (dir.Path() / "no-gateway.sock").string()));
  }

  // Starts Portalsvc with standard output to a file.
  pid_t Start() {
    // The child sets its environment only after the fork, so the test process keeps its own;
    // removing INVOCATION_ID and NOTIFY_SOCKET makes the host treat the run as a foreground run
    // even when the tests themselves run under systemd, so text events go to standard output and
    // the pid file goes to the run dir.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUELLMARK_SETTINGS", settings.c_str(), 1);
      ::setenv("QUELLMARK_EVENTLOG_FILE", events.c_str(), 1);
      ::setenv("QUELLMARK_RUN_DIR", dir.Path().c_str(), 1);  // its pid file
      ::unsetenv("INVOCATION_ID");
      ::unsetenv("NOTIFY_SOCKET");
      const std::string out = (dir.Path() / "stdout.txt").string();
      // Standard output goes to stdout.txt so the test can read the started and stopped lines
      // after the exit; if exec fails, _exit(127) ends the child without running the test
      // process's exit handlers.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(QM_PORTALSVC_PATH, "Portalsvc", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // Waits up to `limit` for the process; its exit code, or -1 when it still runs.
  static int Wait(pid_t pid, std::chrono::milliseconds limit) {
    // Polls with WNOHANG every 20 ms until the deadline; a death by signal is reported as 128 plus
    // the signal number, as a shell does, so SIGKILL (9) gives 137 and can never be read as 0 or
    // -1.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(20ms);
    }
    // The child is not reaped in this case; the caller must kill it and wait again.
    return -1;
  }

  TempDir dir;
  std::string settings, events;
};

TEST_F(ServiceTest, ServesAndStopsOnSigterm) {
  const uint16_t port = FreePort();
  ASSERT_TRUE(SettingsStore(settings).SetText("", "authport", std::to_string(port)));
  const pid_t pid = Start();
  Reply r;
  // Retries up to 100 times, 50 ms apart, until a reply arrives: the program needs time before it
  // listens, and an empty reply means nothing answered yet.
  for (int i = 0; i < 100; ++i) {
    r = Exchange(port, "GET / HTTP/1.0\r\n\r\n", 5s);
    if (!r.bytes.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Split(r.bytes).body, PageLogin());
  // Its pictures come from the folder the settings name.
  EXPECT_EQ(Split(Exchange(port, "GET /web/keys.gif HTTP/1.0\r\n\r\n").bytes).body,
            ReadFile(dir.Path() / "web" / "keys.gif"));
  ::kill(pid, SIGTERM);
  // SIGTERM is the stop request, and 0 is kExitStopped.
  EXPECT_EQ(Wait(pid, 10s), 0);
  const std::string out = ReadFile(dir.Path() / "stdout.txt");
  // In the foreground, text events with id 0 are printed on standard output, so both lines must be
  // in stdout.txt.
  EXPECT_NE(out.find("Service started"), std::string::npos) << out;
  EXPECT_NE(out.find("Service stopped"), std::string::npos) << out;
  // The gateway could not be asked about the station.
  const std::string log = ReadFile(events);
  // This entry goes to the file named by QUELLMARK_EVENTLOG_FILE, not to standard output.
  EXPECT_NE(log.find("Quellmark error 0xC0000013"), std::string::npos) << log;
}

// Without "path" a Portalsvc run from its build tree serves the web folder copied beside it.
TEST_F(ServiceTest, NoPathServesTheWebFolderBesideTheProgram) {
  const uint16_t port = FreePort();
  SettingsStore store(settings);
  // With "path" removed, the served picture is compared with the one in the source folder named by
  // QM_PORTAL_WEB_SOURCE.
  ASSERT_TRUE(store.Delete("", "path"));
  ASSERT_TRUE(store.SetText("", "authport", std::to_string(port)));
  const pid_t pid = Start();
  Reply r;
  for (int i = 0; i < 100; ++i) {
    // The retry asks for the picture itself, because its bytes show which folder is served.
    r = Exchange(port, "GET /web/lock.gif HTTP/1.0\r\n\r\n", 5s);
    if (!r.bytes.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Split(r.bytes).body,
            ReadFile(std::filesystem::path(QM_PORTAL_WEB_SOURCE) / "lock.gif"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid, 10s), 0);
}

TEST_F(ServiceTest, PortInUseEndsWithAFailureCode) {
  // This socket keeps listening on a kernel-chosen port for the whole test, so the program's own
  // listen on that port has to fail.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  ASSERT_TRUE(SettingsStore(settings).SetText("", "authport", std::to_string(port)));
  const pid_t pid = Start();
  const int code = Wait(pid, 10s);
  // A program still running after 10 s is killed and reaped so it does not outlive the test; code
  // stays -1, and the expectation below then fails.
  if (code < 0) ::kill(pid, SIGKILL), Wait(pid, 5s);
  // Together with the next check, the program must have ended by itself with a non-zero code.
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1);
  const std::string log = ReadFile(events);
  // The event log line carries code 0 and the port that was tried.
  EXPECT_NE(log.find("Portalsvc error 0x00000000 Can not listen on port " + std::to_string(port)),
            std::string::npos)
      << log;
  ::close(other);
}

#endif

}  // namespace
}  // namespace qm::portal::test
