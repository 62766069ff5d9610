// qmctl against the real server: every method from the command line, exit codes, and callers of
// other accounts (a forked child that drops to them) refused or admitted by the allow-list.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "qm/settings.h"
#include "test_support.h"

namespace qm::control::testing {
namespace {

// Runs the qmctl binary as a child process against a real ControlServer backed by FakeGateway. Run
// feeds the child standard input and collects its merged output and exit status. SetUp copies the
// binary into the fixture's temporary folder, so Run depends on SetUp having run first. Each test
// checks the exit code and the call text FakeGateway recorded, often comparing CallCount before
// and after to see whether exactly one call reached the gateway. The allow-list test has the child
// switch to another uid, gid and supplementary groups before exec, so it is skipped unless the
// test runs as root.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

struct RunResult {
  // Stays -1 when the pipes cannot be made, or when the child ended by a signal instead of
  // exiting.
  int exit_code = -1;
  std::string out;  // standard output and error
};

class QmctlTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A copy in the test's own folder, so an account without access to the build tree can run it.
    qmctl_ = dir_ + "/qmctl";
    // dir_ is a fresh mkdtemp folder, so the copy never meets an existing file, which copy_file
    // with default options would reject by throwing.
    std::filesystem::copy_file(QMCTL_PATH, qmctl_);
    // Mode 0755 lets a child that has dropped to another account still execute the copy.
    std::filesystem::permissions(qmctl_, std::filesystem::perms(0755));
  }

  // Puts the copy's path and a 5-second --timeout in front of the arguments, so argv[0] is the
  // binary itself. It then forks, wires the pipes to the child's descriptors 0, 1 and 2, and
  // collects everything the child prints until it exits.
  RunResult Run(std::vector<std::string> args, const std::string& input = "",
                const std::optional<Identity>& who = std::nullopt) {
    args.insert(args.begin(), {qmctl_, "--timeout", "5"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // in_pipe feeds the child's standard input; out_pipe carries both its standard output and its
    // standard error back.
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
      close(in_pipe[1]);
      close(out_pipe[0]);
      // The order matters: setgroups and setgid need root, so they run before setuid gives root
      // up. Exit 126 marks a failed switch, kept apart from 127 for a failed exec.
      if (who) {
        if (setgroups(who->groups.size(), who->groups.data()) != 0 || setgid(who->gid) != 0 ||
            setuid(who->uid) != 0) {
          _exit(126);
        }
      }
      execv(argv[0], argv.data());
      execv(QMCTL_PATH, argv.data());  // a /tmp mounted noexec
      _exit(127);
    }
    // The parent must close its copy of out_pipe[1], or the read loop below would never see end of
    // file after the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    // The whole input goes in one write before any output is read. Closing in_pipe[1] afterwards
    // gives the child end of input, which the password-from-stdin case needs.
    if (!input.empty()) {
      [[maybe_unused]] ssize_t n = write(in_pipe[1], input.data(), input.size());
    }
    close(in_pipe[1]);
    RunResult r;
    char buf[1024];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1 instead of a code.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // The prefix that points qmctl at the fixture's server socket; tests append the method and its
  // arguments after it.
  std::vector<std::string> Socket() const { return {"--socket", options_.socket_path}; }

  std::string qmctl_;
};

TEST_F(QmctlTest, CallsEveryMethod) {
  Start();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string call;                 // as the gateway received it
    std::vector<std::string> output;  // lines expected on the output
  };
  const std::vector<Case> cases = {
      {{"BlockUser", "12"}, "", "BlockUser(12)", {}},
      {{"unblockuser", "3"}, "", "UnBlockUser(3)", {}},
      {{"ReloadUserConf", "4"}, "", "ReloadUserConf(4)", {}},
      {{"UpdateLogin", "alice"}, "", "UpdateLogin(alice)", {}},
      {{"UpdateLogin"}, "", "UpdateLogin()", {}},
      {{"UpdateUserParam", "9"}, "", "UpdateUserParam(9)", {}},
      {{"AuthCheckUser", "alice", "-", "10.0.0.5"},
       "s3cret\n",
       "AuthCheckUser(alice,s3cret,00000000/254,0,10.0.0.5)",
       {"nAccess=1", "szURL=http://example.test/first-page"}},
      {{"AuthCheckUser", "a", "b", "ip", "--url", "http://x/"},
       "",
       "AuthCheckUser(a,b,http://x/9,0,ip)",
       {"nAccess=1"}},
      {{"GetInfo", "alice", "pw"},
       "",
       "GetInfo(alice,pw,,0)",
       {"nAccess=1", "szUserName=alice", "szDomain=N/A",
        "szMode=", "szTimeLeft=" + std::string(49, '7'), "szPricePerMb=N/A"}},
      {{"CheckIPStatus", "10.0.0.5"}, "", "CheckIPStatus(10.0.0.5,0)", {"nStatus=1"}},
      {{"AuthLogOut", "", "", "10.0.0.5"}, "", "AuthLogOut(,,10.0.0.5,0)", {"nStatus=2"}},
      {{"RegisterLogOn", "bob", "OFFICE", "ws17"}, "", "RegisterLogOn(bob,OFFICE,ws17)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = Socket();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const size_t before = fake_.CallCount();
    const RunResult r = Run(args, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto calls = fake_.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.call);
    // Prefixing a newline and searching with newlines on both sides matches whole lines only, so
    // an expected line cannot match inside a longer one.
    for (const std::string& line : c.output) {
      EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos)
          << "missing '" << line << "' in:\n"
          << r.out;
    }
  }
}

// No server is started here, so only outcomes that need no gateway answer are checked: exit 3 when
// the socket cannot be reached, and 2 for usage errors.
TEST_F(QmctlTest, ExitCodesTellWhatHappened) {
  // Nobody listening: "cannot reach", distinct from any answer.
  RunResult r = Run({"--socket", dir_ + "/none.sock", "BlockUser", "1"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("cannot reach the gateway"), std::string::npos) << r.out;
  // Usage errors.
  EXPECT_EQ(Run({"BlockUser"}).exit_code, 2);
  EXPECT_EQ(Run({"BlockUser", "twelve"}).exit_code, 2);
  EXPECT_EQ(Run({"NoSuchMethod"}).exit_code, 2);
  // The stored form of a password, read from standard input.
  r = Run({"Digest"}, "secret\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "b 6d1c2fee12fde2cf6fd690a11b24c3\n");
}

// The socket path is not given on the command line; qmctl must take it from the ControlSocket text
// in the settings file written just above.
TEST_F(QmctlTest, SocketPathComesFromTheSettings) {
  Start();
  const std::string settings = dir_ + "/quellmark.reg";
  ASSERT_TRUE(SettingsStore(settings).SetText("", "ControlSocket", options_.socket_path));
  EXPECT_EQ(Run({"--settings", settings, "BlockUser", "8"}).exit_code, 0);
  EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"BlockUser(8)"});
}

TEST_F(QmctlTest, OnlyAccountsOnTheAllowListAreServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to call as other accounts";
  // Assigning a fresh AllowList drops the fixture's default entry, so user 0 is added back beside
  // group 4242.
  options_.allow = AllowList();
  options_.allow.AddUser(0);
  options_.allow.AddGroup(4242);
  Start();
  struct Case {
    const char* who;
    std::optional<Identity> id;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"root", std::nullopt, 0},
      {"nobody", Identity{65534, 65534, {}}, 4},
      {"nobody with another supplementary group", Identity{65534, 65534, {100}}, 4},
      {"nobody in the group as primary", Identity{65534, 4242, {}}, 0},
      {"nobody in the group as supplementary", Identity{65534, 65534, {4242}}, 0},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const size_t before = fake_.CallCount();
    // An empty id runs the child as the test's own account, root.
    const RunResult r = Run({"--socket", options_.socket_path, "BlockUser", "7"}, "", c.id);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    // A refused caller gets no result: the gateway never saw the call.
    EXPECT_EQ(fake_.CallCount(), before + (c.exit_code == 0 ? 1 : 0));
    if (c.exit_code == 4) {
      ++refused;
      EXPECT_NE(r.out.find("Refused"), std::string::npos) << r.out;
    }
  }
  // Each refusal gives one event. Entries()[0] is taken to be the refusal of plain nobody, the
  // first refused case, so the log must hold no earlier entry.
  ASSERT_EQ(EventCount(kEventCallRefused), static_cast<size_t>(refused));
  const EventEntry first = log_.Entries()[0];
  EXPECT_NE(first.text.find("uid 65534"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("RemoteAdmin.BlockUser"), std::string::npos) << first.text;
  EXPECT_EQ(server_->Stats().refused, static_cast<uint64_t>(refused));
}

TEST_F(QmctlTest, AgentPortFromTheCommandLine) {
  options_.agent_enabled = true;
  options_.agent_address = "127.0.0.1";
  resolver_->names = {{"ws-here", "127.0.0.1"}, {"ws-elsewhere", "127.0.0.9"}};
  Start();
  const std::string tcp = "127.0.0.1:" + std::to_string(server_->AgentPort());
  EXPECT_EQ(Run({"--tcp", tcp, "RegisterLogOn", "bob", "D", "ws-here"}).exit_code, 0);
  EXPECT_EQ(Run({"--tcp", tcp, "RegisterLogOn", "eve", "D", "ws-elsewhere"}).exit_code, 4);
  EXPECT_EQ(Run({"--tcp", tcp, "BlockUser", "1"}).exit_code, 2);  // socket-only classes
  EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"RegisterLogOn(bob,D,ws-here)"});
}

}  // namespace
}  // namespace qm::control::testing
