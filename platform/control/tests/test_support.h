// A fake gateway behind the real server, and a fixture that runs it on a socket in a folder of
// its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qm/control/client.h"
#include "qm/control/server.h"
#include "qm/eventlog.h"

namespace qm::control::testing {

// Records every call as text and answers with the values the test set.
class FakeGateway : public IRemoteAdmin, public IAuthServer, public IUserAgent {
 public:
  // Outputs.
  std::string url_out = "http://example.test/first-page";
  // Written back through nAccess by AuthCheckUser; status_out is written back through nStatus by
  // CheckIPStatus when rendezvous is 0.
  int32_t access_out = access::kLoggedOn;
  int32_t status_out = ipstatus::kLoggedOn;
  // AuthCheckUser throws for this login before recording it, so such a call never appears in
  // Calls.
  std::string throw_for_login = "boom";
  // Slept inside CheckIPStatus after the call is recorded, with no lock held.
  std::chrono::milliseconds delay{0};
  // CheckIPStatus waits until this many calls run at once (0: no waiting).
  int rendezvous = 0;

  // Returns a copy taken under mu_, so server threads can go on recording while a test inspects
  // the list.
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  size_t CallCount() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }

  CallResult BlockUser(int32_t userid) override { return Record("BlockUser", userid); }
  CallResult UnBlockUser(int32_t userid) override { return Record("UnBlockUser", userid); }
  CallResult ReloadUserConf(int32_t nID) override { return Record("ReloadUserConf", nID); }
  // An empty login records as "UpdateLogin()".
  CallResult UpdateLogin(std::string_view szLogin) override {
    return Record("UpdateLogin(" + std::string(szLogin) + ")");
  }
  CallResult UpdateUserParam(int32_t nUserID) override {
    return Record("UpdateUserParam", nUserID);
  }

  CallResult AuthCheckUser(std::string_view szLogin, std::string_view szPwd, UrlBuffer& szURL,
                           int32_t& nAccess, std::string_view szIpAddr) override {
    if (szLogin == throw_for_login) throw std::runtime_error("implementation failed");
    Record("AuthCheckUser(" + std::string(szLogin) + "," + std::string(szPwd) + "," +
           std::string(FieldText(szURL).substr(0, 8)) + "/" +
           std::to_string(FieldText(szURL).size()) + "," + std::to_string(nAccess) + "," +
           std::string(szIpAddr) + ")");
    SetField(szURL, url_out);
    nAccess = access_out;
    return CallResult::Ok;
  }
  CallResult GetInfo(std::string_view szLogin, std::string_view szPwd, _USERINFO& UserInfo,
                     int32_t& nAccess) override {
    // szMode is recorded as received, and only some fields are set below; the others keep what the
    // caller passed in.
    Record("GetInfo(" + std::string(szLogin) + "," + std::string(szPwd) + "," +
           std::string(FieldText(UserInfo.szMode)) + "," + std::to_string(nAccess) + ")");
    SetField(UserInfo.szUserName, "alice");
    SetField(UserInfo.szDomain, "N/A");
    SetField(UserInfo.szTrafficLimit, "No limit");
    SetField(UserInfo.szPricePerMb, "N/A");
    // A careless implementation filling a field to the brim: the server ends it.
    std::memset(UserInfo.szTimeLeft, '7', sizeof UserInfo.szTimeLeft);
    nAccess = info::kFilled;
    return CallResult::Ok;
  }
  CallResult CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) override {
    Record("CheckIPStatus(" + std::string(szIpAddr) + "," + std::to_string(nStatus) + ")");
    if (delay.count()) std::this_thread::sleep_for(delay);
    // Each arrival bumps arrived_ and wakes the others. All then wait up to 10 s for the count,
    // with mu_ released while they wait, and report 1 if it was met and 0 on timeout. arrived_ is
    // never reset, so one fixture holds one rendezvous.
    if (rendezvous > 0) {
      std::unique_lock lk(mu_);
      ++arrived_;
      cv_.notify_all();
      const bool met =
          cv_.wait_for(lk, std::chrono::seconds(10), [&] { return arrived_ >= rendezvous; });
      nStatus = met ? 1 : 0;
      return CallResult::Ok;
    }
    nStatus = status_out;
    return CallResult::Ok;
  }
  CallResult AuthLogOut(std::string_view szLogin, std::string_view szPwd, std::string_view szIpAddr,
                        int32_t& nStatus) override {
    Record("AuthLogOut(" + std::string(szLogin) + "," + std::string(szPwd) + "," +
           std::string(szIpAddr) + "," + std::to_string(nStatus) + ")");
    // AuthLogOut writes logout::kNotLoggedOn back, whatever the arguments.
    nStatus = logout::kNotLoggedOn;
    return CallResult::Ok;
  }
  CallResult RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                           std::string_view szWks) override {
    return Record("RegisterLogOn(" + std::string(szUserName) + "," + std::string(szDomain) + "," +
                  std::string(szWks) + ")");
  }

 private:
  CallResult Record(const std::string& what, int32_t n) {
    return Record(what + "(" + std::to_string(n) + ")");
  }
  // Every recording path returns Ok, so the wrappers above can return its result directly.
  CallResult Record(const std::string& what) {
    std::lock_guard lk(mu_);
    calls_.push_back(what);
    return CallResult::Ok;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  std::vector<std::string> calls_;
};

class FakeResolver : public HostResolver {
 public:
  std::map<std::string, std::string> names;
  // Only names placed in the map resolve; any other name, the empty one included, gives nullopt.
  std::optional<std::string> ResolveIPv4(std::string_view name) const override {
    auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-control-XXXXXX";
    // mkdtemp replaces the X's and creates the folder with mode 0700, hence the chmod below.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // callers of other accounts must reach the socket
    options_.socket_path = dir_ + "/control.sock";
    // Root is allowed by default; tests that need another list replace it before Start.
    options_.allow.AddUser(0);
    options_.workers = 4;
    options_.max_connections = 16;
    resolver_ = std::make_shared<FakeResolver>();
  }
  void TearDown() override {
    // Stop runs before the folder is removed, so the socket file is not deleted under a running
    // server.
    if (server_) server_->Stop();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Starts the server with every class registered (unless told otherwise).
  void Start(bool remote_admin = true, bool auth_server = true, bool user_agent = true) {
    // Each Start builds a new server from the current options_, so tests change options_ before
    // calling it. The casts pick which Register overload receives the one fake.
    server_ = std::make_unique<ControlServer>(options_, log_, resolver_);
    if (remote_admin) server_->Register(static_cast<IRemoteAdmin&>(fake_));
    if (auth_server) server_->Register(static_cast<IAuthServer&>(fake_));
    if (user_agent) server_->Register(static_cast<IUserAgent&>(fake_));
    std::string error;
    // A fatal assertion inside this helper returns from Start only, not from the test.
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  // A 5-second call timeout.
  ClientOptions Client() const {
    ClientOptions o;
    o.socket_path = options_.socket_path;
    o.call_timeout = std::chrono::milliseconds(5000);
    return o;
  }

  // Counts only the log entries whose id matches; other events are ignored.
  size_t EventCount(uint32_t id) const {
    size_t n = 0;
    for (const EventEntry& e : log_.Entries()) n += e.id == id ? 1 : 0;
    return n;
  }

  std::string dir_;
  ServerOptions options_;
  FakeGateway fake_;
  MemoryEventLog log_;
  std::shared_ptr<FakeResolver> resolver_;
  std::unique_ptr<ControlServer> server_;
};

}  // namespace qm::control::testing
