// RemoteAdmin through the socket, qmctl against the gateway (every method, and a caller that is
// not on the allow-list), and calls running alongside the engine's threads.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "fixture.h"

namespace qm::gw::testing {
namespace {

namespace access = control::access;
namespace logout = control::logout;

// Adds two helpers to the gateway fixture: reading one database value, and reading a slot's
// blocked flag.
class AdminTest : public GatewayTest {
 protected:
  // Opens a separate database session, so the check does not go through the gateway's own session.
  // It returns the text of column 1 of the first row.
  std::string Scalar(const std::string& sql) {
    db::DbSession s;
    s.SetErrorSink(nullptr, nullptr);
    // Returning a marker string makes a connection failure show up in the failing EXPECT_EQ's
    // message.
    if (!s.Connect(db_.ConnectionString(), "", "")) return "no connection";
    s.Execute(sql, db::FetchFirst);
    std::string v = s.ColumnText(1);
    s.Disconnect();
    return v;
  }
  // Reads the slot's blocked flag through the fixture's Tables helper.
  bool SlotBlocked(int s) {
    return Tables([&](GatewayTables& t) { return t.users[static_cast<size_t>(s)].blocked; });
  }
};
// Runs every test once for each database backend that the test build reports as available.
INSTANTIATE_TEST_SUITE_P(Db, AdminTest, ::testing::ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// Blocking and unblocking must reach the database row, the slot, the driver's record and the logon
// check. Users without a slot, and non-positive ids, must be handled too.
TEST_P(AdminTest, BlockAndUnblock) {
  Start();
  // Added after Start, so user 9 has a database row but no slot.
  Sql("INSERT INTO users (user_id, ip_addr, mac_addr, group_id) VALUES (9, '', '', 80)");
  ASSERT_EQ(admin_->BlockUser(2), CallResult::Ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 2"), "1");
  // An administrative block is recorded with block reason 2, and the reason stays after unblocking
  // (see the qmctl test).
  EXPECT_EQ(Scalar("SELECT blockreason FROM users WHERE user_id = 2"), "2");
  // Only Bob's slot changes; Alice's is checked to stay unblocked.
  EXPECT_TRUE(SlotBlocked(kBobSlot));
  EXPECT_EQ(DriverRecord(kBobSlot).blocked, 1);
  EXPECT_FALSE(SlotBlocked(kAliceSlot));
  EXPECT_EQ(Check("bob", "bob-pw", kBobIp).access, access::kBlocked);

  ASSERT_EQ(admin_->UnBlockUser(2), CallResult::Ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 2"), "0");
  EXPECT_FALSE(SlotBlocked(kBobSlot));
  EXPECT_EQ(DriverRecord(kBobSlot).blocked, 0);
  EXPECT_EQ(Check("bob", "bob-pw", kBobIp).access, access::kLoggedOn);

  // A user without a slot changes in the database only.
  ASSERT_EQ(admin_->BlockUser(9), CallResult::Ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 9"), "1");
  // Id 0 names no user: a new station's slot (user id 0) is never blocked through it.
  Tables([](GatewayTables& t) { t.users[2].ip_addr = kNewIp; });
  ASSERT_EQ(admin_->BlockUser(0), CallResult::Ok);
  ASSERT_EQ(admin_->BlockUser(-1), CallResult::Ok);
  EXPECT_FALSE(SlotBlocked(2));
}

// A changed authreq flag must reach the slot and the driver, and the driver must then answer Bob's
// address with the redirect response.
TEST_P(AdminTest, UpdateUserParamTakesAuthReq) {
  Start();
  Sql("UPDATE users SET authreq = 1 WHERE user_id = 2");
  ASSERT_EQ(admin_->UpdateUserParam(2), CallResult::Ok);
  EXPECT_TRUE(Tables([](GatewayTables& t) { return t.users[kBobSlot].authreq; }));
  EXPECT_EQ(DriverRecord(kBobSlot).authreq, 1);
  EXPECT_EQ(driver_.DecideStation(ParseAddressValue(kBobIp)),
            netfence::RespondWith(netfence::kRedirectResponse));
  Sql("UPDATE users SET authreq = 0 WHERE user_id = 2");
  ASSERT_EQ(admin_->UpdateUserParam(2), CallResult::Ok);
  EXPECT_EQ(DriverRecord(kBobSlot).authreq, 0);
}

// When UpdateUserParam is called for a user the database no longer has, the slot must be reset to
// a new station instead of keeping stale state.
TEST_P(AdminTest, UpdateUserParamForgetsAUserTheConsoleRemoved) {
  Start();
  ASSERT_EQ(admin_->BlockUser(2), CallResult::Ok);
  // Counters and flags are set first, so the reset can be seen below.
  Tables([](GatewayTables& t) {
    t.users[kBobSlot].bytes_in = 5000;
    t.users[kBobSlot].authreq = true;
  });
  Sql("DELETE FROM users WHERE user_id = 2");
  ASSERT_EQ(admin_->UpdateUserParam(2), CallResult::Ok);
  // The station keeps its address and slot but counts as new: not counted, not blocked, and
  // registered afresh by the next pass.
  Tables([](GatewayTables& t) {
    const UserEntry& u = t.users[kBobSlot];
    EXPECT_EQ(u.user_id, 0);
    EXPECT_FALSE(u.monitored);
    EXPECT_FALSE(u.blocked);
    EXPECT_FALSE(u.authreq);
    EXPECT_EQ(u.bytes_in, 0u);
    EXPECT_EQ(u.ip_addr.str(), kBobIp);
    return 0;
  });
  EXPECT_EQ(DriverRecord(kBobSlot).blocked, 0);
  // The address index still points Bob's address at the same slot.
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
  // Other users keep their slots.
  EXPECT_EQ(Tables([](GatewayTables& t) { return t.users[kAliceSlot].user_id; }), 1);
}

// UpdateLogin with a name refreshes one existing login. An empty name reloads all logins, which
// adds new ones, drops removed ones and keeps logon state.
TEST_P(AdminTest, UpdateLogin) {
  Start();
  // One login: its password, binding and statistics flag; the guest flag stays until restart.
  Sql("UPDATE logins SET pwd = '" + Digest("new-pw") +
      "', limitpc = 1, limitpcmode = 0, limitip = '192.168.0.10', virtual = 1 WHERE login = "
      "'bob'");
  ASSERT_EQ(admin_->UpdateLogin("bob"), CallResult::Ok);
  // The old password no longer works after the update.
  EXPECT_EQ(Check("bob", "bob-pw", kBobIp).access, access::kWrongLogin);
  // The new password passes, but the new address binding does not match kBobIp, so the station is
  // refused.
  EXPECT_EQ(Check("bob", "new-pw", kBobIp).access, access::kWrongStation);
  EXPECT_EQ(LoginRow("bob").is_virtual, 0);
  // A login the gateway does not have yet is not added this way...
  AddLogin("dave", "d", 1);
  ASSERT_EQ(admin_->UpdateLogin("dave"), CallResult::Ok);
  EXPECT_EQ(Check("dave", "d", kAliceIp).access, access::kWrongLogin);
  // ...but by reloading them all; a login on line keeps the station it displaced.
  ASSERT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kLoggedOn);
  ASSERT_EQ(admin_->UpdateLogin(""), CallResult::Ok);
  EXPECT_EQ(Check("dave", "d", kAliceIp).access, access::kLoggedOn);
  // The full reload must carry prev_slot over to the reloaded row.
  EXPECT_EQ(LoginRow("alice").prev_slot, kBobSlot);
  EXPECT_EQ(LogOut("alice", "alice-pw", kBobIp), logout::kLoggedOut);
  // The log-out gives Bob's address back to Bob's slot, which shows the displacement survived the
  // reload.
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
  // A login removed from the database is gone after the reload.
  Sql("DELETE FROM logins WHERE login = 'dave'");
  ASSERT_EQ(admin_->UpdateLogin(""), CallResult::Ok);
  EXPECT_EQ(Check("dave", "d", kAliceIp).access, access::kWrongLogin);
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
}

// A full reload must keep each slot's login_index pointing at the same login name, even when rows
// move.
TEST_P(AdminTest, ReloadedLoginsKeepTheLogonsNotYetRegistered) {
  AddLogin("guest1", "g", 0, /*virtual=*/1);
  // Gives the second station a known MAC in the neighbour table.
  neighbours_.Set("192.168.0.31", {0x00, 0xAA, 0, 0, 0, 0x31});
  Start();
  // Maps a slot to the name of the login it records, or "(none)" when login_index is negative.
  const auto login_of = [this](int s) {
    return Tables([s](GatewayTables& t) {
      const int k = t.users[static_cast<size_t>(s)].login_index;
      return k < 0 ? std::string("(none)") : t.logins[static_cast<size_t>(k)].login.str();
    });
  };
  // A guest slot and the first logon of an unbound login, both waiting for registration.
  ASSERT_EQ(Check("guest1", "g", kNewIp).access, access::kLoggedOn);
  ASSERT_EQ(Check("newbie", "newbie-pw", "192.168.0.31").access, access::kLoggedOn);
  ASSERT_EQ(login_of(2), "guest1");
  ASSERT_EQ(login_of(3), "newbie");

  // A login that sorts first moves every row by one.
  AddLogin("aaron", "a", 1);
  ASSERT_EQ(admin_->UpdateLogin(""), CallResult::Ok);
  ASSERT_EQ(LoginRow("aaron").login.str(), "aaron");
  EXPECT_EQ(login_of(2), "guest1");
  EXPECT_EQ(login_of(3), "newbie");
  // Log-out by name finds slot 3 through its login_index, so it must now point at newbie's new
  // row.
  EXPECT_EQ(LogOut("newbie", "newbie-pw", "192.168.0.31"), logout::kLoggedOut);
  EXPECT_FALSE(Online(3));
  EXPECT_EQ(Check("guest1", "g", kNewIp).access, access::kLoggedOn);
  // If the guest had not found slot 2 again it would have claimed slot 4, and the first free slot
  // would be 5.
  EXPECT_EQ(FirstFree(), 4);  // the guest found its slot again

  // A login removed meanwhile leaves its station with none.
  Sql("DELETE FROM logins WHERE login = 'guest1'");
  ASSERT_EQ(admin_->UpdateLogin(""), CallResult::Ok);
  // The deleted login's slot keeps no login_index; the other slot is unaffected.
  EXPECT_EQ(login_of(2), "(none)");
  EXPECT_EQ(login_of(3), "newbie");
}

// Port rules written to the database reach the driver only for the user they name.
TEST_P(AdminTest, ReloadUserConfTakesPortBlocks) {
  Start();
  // Sets up a monitored protocol, a port 23 entry with id 1, and a block of that port for user 2
  // alone.
  Sql("INSERT INTO protocols (id, proto_name, mon) VALUES (1, 'Telnet', 1)");
  Sql("INSERT INTO ports (port_id, proto_id, port_number) VALUES (1, 1, 23)");
  Sql("INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (2, 0, 1)");
  Sql("UPDATE users SET portaccess = 1 WHERE user_id = 2");
  ASSERT_EQ(admin_->ReloadUserConf(2), CallResult::Ok);
  const auto rec = DriverRecord(kBobSlot);
  EXPECT_EQ(rec.portaccess, 1);
  // Entry 1 of the port blocks is set for Bob and left clear for Alice.
  EXPECT_EQ(rec.port_blocks[1], 1);
  EXPECT_EQ(DriverRecord(kAliceSlot).port_blocks[1], 0);
  // A user id no slot holds still reloads every slot's rules.
  Sql("DELETE FROM port_blocked");
  // With the block rows deleted, a reload for an unknown id must still clear Bob's entry.
  ASSERT_EQ(admin_->ReloadUserConf(77), CallResult::Ok);
  EXPECT_EQ(DriverRecord(kBobSlot).port_blocks[1], 0);
}

// ---- qmctl against the gateway ----

struct RunResult {
  // Stays -1 when the pipes cannot be made, or when the child does not exit normally.
  int exit_code = -1;
  std::string out;
};

#ifdef QMCTL_PATH
// Runs the qmctl program against the gateway's control socket.
class QmctlGatewayTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // A copy in the test's own folder, so an account without access to the build tree runs it.
    qmctl_ = dir_ + "/qmctl";
    std::filesystem::copy_file(QMCTL_PATH, qmctl_);
    std::filesystem::permissions(qmctl_, std::filesystem::perms(0755));
  }
  // Runs qmctl, as another account when `uid` is given.
  RunResult Run(std::vector<std::string> args, const std::string& input = "",
                std::optional<uid_t> uid = std::nullopt) {
    // Every run gets the tool path as argv[0], a 10-second timeout and the test's socket.
    args.insert(args.begin(), {qmctl_, "--timeout", "10", "--socket", dir_ + "/control.sock"});
    std::vector<char*> argv;
    // The pointers refer into args, which outlives execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return {};
    const pid_t pid = fork();
    // In the child, stdin comes from in_pipe, and stdout and stderr both go into out_pipe.
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
      close(in_pipe[1]);
      close(out_pipe[0]);
      // Supplementary groups and the gid are dropped before setuid, because once the uid is
      // changed the process can no longer change them. The gid used is the uid's number.
      if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) {
        // Exit 126 marks a failed switch of account, and 127 a failed exec, so neither can be
        // mistaken for a qmctl exit code.
        _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes the ends it does not use, so the read below sees end-of-file once the
    // child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!input.empty()) {
      [[maybe_unused]] ssize_t n = write(in_pipe[1], input.data(), input.size());
    }
    // Closing the write end gives the child end-of-file on stdin after the input.
    close(in_pipe[1]);
    RunResult r;
    char buf[1024];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit status if the child exited, otherwise -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  // A leading newline is prepended so the first line matches too; the line must end with a
  // newline.
  static bool HasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
  std::string qmctl_;
};
// Runs on SQLite only.
INSTANTIATE_TEST_SUITE_P(Db, QmctlGatewayTest, ::testing::Values(Backend::SQLite),
                         QM_DB_BACKEND_NAME);

// Runs each control method through qmctl in domain identification mode (identmode 2, with
// AllowNotLogged on).
TEST_P(QmctlGatewayTest, EveryMethodFromTheCommandLine) {
  Set("", "identmode", "2");
  Set("", "AllowNotLogged", "1");
  Start();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> lines;
  };
  // Order matters: RegisterLogOn comes first for alice, before her AuthCheckUser and GetInfo.
  // Password arguments are "-", with the password fed on standard input.
  const std::vector<Case> cases = {
      {{"RegisterLogOn", "alice", "OFFICE", "ws-alice"}, "", {}},
      {{"AuthCheckUser", "alice", "-", kAliceIp}, "alice-pw\n", {"nAccess=1", "szURL="}},
      {{"CheckIPStatus", kAliceIp}, "", {"nStatus=1"}},
      {{"GetInfo", "alice", "-"},
       "alice-pw\n",
       {"nAccess=1", "szUserName=alice", "szDomain=OFFICE", "szTrafficLimit=No limit"}},
      {{"AuthLogOut", "", "", kAliceIp}, "", {"nStatus=1"}},
      {{"AuthLogOut", "alice", "-", kAliceIp}, "wrong\n", {"nStatus=0"}},
      {{"BlockUser", "2"}, "", {}},
      {{"UnBlockUser", "2"}, "", {}},
      {{"ReloadUserConf", "2"}, "", {}},
      {{"UpdateLogin", "bob"}, "", {}},
      {{"UpdateLogin"}, "", {}},
      {{"UpdateUserParam", "2"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = Run(c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(r.out, line)) << r.out;
  }
  // RegisterLogOn must have marked Alice's slot as domain-logged.
  EXPECT_TRUE(Tables([](GatewayTables& t) { return t.users[kAliceSlot].domain_logon; }));
  // After block and then unblock, the reason stays 2 while the blocked flag is cleared.
  EXPECT_EQ(Scalar("SELECT blockreason FROM users WHERE user_id = 2"), "2");
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 2"), "0");
}

// Account 65534 is run as a caller that is not on the allow-list.
TEST_P(QmctlGatewayTest, ACallerNotOnTheAllowListChangesNothing) {
  Start();
  const RunResult refused = Run({"AuthCheckUser", "alice", "-", kAliceIp}, "alice-pw\n", 65534);
  // A refused call exits with 4 and prints no result.
  EXPECT_EQ(refused.exit_code, 4) << refused.out;
  EXPECT_EQ(refused.out.find("nAccess"), std::string::npos) << refused.out;
  EXPECT_EQ(Run({"BlockUser", "1"}, "", 65534).exit_code, 4);
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_FALSE(SlotBlocked(kAliceSlot));
  // Neither the logon nor the block reached the tables or the database.
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
  EXPECT_TRUE(events_.Has(control::kEventCallRefused));
  // The same call from root goes through.
  const RunResult ok = Run({"AuthCheckUser", "alice", "-", kAliceIp}, "alice-pw\n");
  // The same command run without a uid change succeeds.
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_TRUE(Online(kAliceSlot));
}
#endif

// ---- Alongside the engine ----

TEST_P(AdminTest, CallsRunAlongsideTheEngineThreadsWithoutDeadlock) {
  // Three client threads, each with its own AuthServer and RemoteAdmin, run alongside a thread
  // that takes the locks as the accounting pass does. The test checks that every call completes
  // with Ok.
  Start();
  std::atomic<bool> stop{false};
  // The accounting pass's pattern: the session lock, then the table lock.
  std::thread accounting([&] {
    while (!stop) {
      db::SessionLock sl(session_.Mutex());
      session_.Execute("SELECT user_id FROM users", db::FetchAll);
      TableLock lk(tables_->Lock());
      // Writes to the first two slots while holding both locks.
      for (int s = 0; s < 2; ++s) tables_->users[static_cast<size_t>(s)].bytes_in = 0;
      // The table lock is released before the session lock, the reverse of the order they were
      // taken.
      lk.unlock();
      sl.unlock();
      // The pause gives the callers a chance to take the locks.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      control::AuthServer auth(Client());
      control::RemoteAdmin admin(Client());
      const char* login = c == 0 ? "alice" : "bob";
      const std::string pwd = std::string(login) + "-pw";
      const char* ip = c == 0 ? kAliceIp : kBobIp;
      for (int i = 0; i < 25; ++i) {
        control::UrlBuffer url = control::FilledUrlBuffer();
        int32_t a = 0, st = 0;
        control::_USERINFO ui = control::EmptyUserInfo();
        bool ok = auth.AuthCheckUser(login, pwd, url, a, ip) == CallResult::Ok;
        ok &= auth.GetInfo(login, pwd, ui, a) == CallResult::Ok;
        ok &= auth.CheckIPStatus(ip, st) == CallResult::Ok;
        ok &= auth.AuthLogOut(login, pwd, ip, st) == CallResult::Ok;
        // Only the third thread also runs the admin calls, alongside another thread that is using
        // bob's login.
        if (c == 2) {
          ok &= admin.BlockUser(2) == CallResult::Ok;
          ok &= admin.UnBlockUser(2) == CallResult::Ok;
          ok &= admin.ReloadUserConf(1) == CallResult::Ok;
          ok &= admin.UpdateLogin("") == CallResult::Ok;
        }
        // Counts iterations in which any call returned something other than Ok.
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : callers) t.join();
  // The accounting thread is stopped only after every caller has finished.
  stop = true;
  accounting.join();
  EXPECT_EQ(failures, 0);
  // After the run, Alice can still log on.
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
}

}  // namespace
}  // namespace qm::gw::testing
