// The portal's request handling, as a station's browser (or anything on the LAN) reaches it: the
// listener's test for a whole request, then the request served on a connection, against a
// gateway that answers every question and a web folder with a page, a picture and a link out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm/eventlog.h"
#include "qm/portal/auth_client.h"
#include "qm/portal/blocking_socket.h"
#include "qm/portal/gateway.h"
#include "qm/portal/request.h"
#include "qm/portal/web_folder.h"

namespace portal = qm::portal;

namespace {

// Answers by the first byte of the login, so that every page of the portal can come out.
class AnsweringGateway : public portal::PortalGateway {
 public:
  bool AuthCheckUser(const std::string& login, const std::string&, std::string& url, int& access,
                     const std::string&) override {
    static constexpr int kCodes[] = {0, 1, 3, 4, 5, 6, 7, 999, 2};
    access = kCodes[Pick(login) % std::size(kCodes)];
    url = Pick(login) & 1 ? "http://example.org/first?a=1&b=<2>" : "http://";
    return true;
  }
  bool GetInfo(const std::string& login, const std::string& pwd, portal::UserInfo& info,
               int& access) override {
    access = Pick(login) % 3;
    info.szUserName = login;
    info.szDomain = pwd;
    info.szTrafficLeft = "0.00 Mb";
    info.szTimeLeft = "5 min";
    return true;
  }
  bool CheckIPStatus(const std::string&, int& status) override {
    status = 1;
    return true;
  }
  bool AuthLogOut(const std::string& login, const std::string&, const std::string&,
                  int& status) override {
    static constexpr int kCodes[] = {0, 1, 2, 999, 4};
    status = kCodes[Pick(login) % std::size(kCodes)];
    return true;
  }

 private:
  static unsigned Pick(const std::string& s) {
    return s.empty() ? 0u : static_cast<unsigned char>(s[0]);
  }
};

constexpr std::string_view kSecret = "outside the web folder";

std::string MakeWebRoot() {
  char tmpl[] = "/tmp/qm-fuzz-portal-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  const std::string root = tmpl;
  ::mkdir((root + "/web").c_str(), 0755);
  ::mkdir((root + "/web/sub").c_str(), 0755);
  auto write = [](const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::abort();
    ::close(fd);
  };
  write(root + "/web/default.htm", "<html>default</html>");
  write(root + "/web/styl_ie.css", "body { color: black }");
  write(root + "/web/sub/default.htm", "<html>sub</html>");
  write(root + "/secret.txt", kSecret);
  ::symlink("../secret.txt", (root + "/web/link.txt").c_str());
  return root;
}

struct World {
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root = MakeWebRoot();
  portal::WebFolder web{root};
  AnsweringGateway gateway;
  qm::MemoryEventLog events{"Quellmark"};
  portal::AuthClient auth{gateway, events};
  std::vector<char> transfer = std::vector<char>(portal::kTransferSize);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world_;
  World* world = &world_;
  // The listener waits for the request to arrive whole before serving it; a connection holds at
  // most its buffer's size.
  const std::string_view held(reinterpret_cast<const char*>(data),
                              std::min(size, portal::CHttpBlockingSocket::kBufferSize));
  (void)portal::RequestComplete(held, portal::CHttpBlockingSocket::kBufferSize);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // The whole answer must fit the socket: nobody reads it while the request is served.
  const int room = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (size && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(fds[1], SHUT_WR);  // the station has sent everything: reads end, never wait
  {
    portal::CHttpBlockingSocket conn(fds[0]);
    try {
      portal::ServeRequest({world->web, world->auth}, conn, "192.168.0.10", world->transfer);
    } catch (const portal::CBlockingSocketException&) {
      // The peer closed before the request was whole: the listener drops the connection.
    }
  }
  // Nothing outside the web folder is ever served (a page may show what the request said, so
  // only an answer that is that file counts).
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  ::close(fds[1]);
  const size_t body = answer.find("\r\n\r\n");
  if (body != std::string::npos && answer.substr(body + 4) == kSecret) std::abort();

  // The form helpers on their own, on the whole input.
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (const portal::FormPair& p : portal::ParseFormLine(line)) {
    if (p.name.size() > portal::kMaxFormText || p.value.size() > portal::kMaxFormText) std::abort();
    if (portal::DecodeFormValue(p.value).size() > p.value.size()) std::abort();
  }
  return 0;
}
