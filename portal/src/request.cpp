/*
 * Reads and answers one HTTP request on a blocking connection. ServeRequest parses the request
 * line and sends GET to ServeGet, which serves the login pages, the logout form or a file from the
 * web folder. It sends POST to ServePost, which reads the form body, takes action, login and pwd
 * by position and maps the auth client's result code to a page. A request that does not fit these
 * shapes gets no answer, and ServeRequest closes the connection on every path. RequestComplete
 * applies the same head and body rules to bytes already buffered, to tell whether a whole request
 * has arrived.
 */
#include "qm/portal/request.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qm/portal/pages.h"

namespace qm::portal {

namespace {

// A head with more lines than this is dropped without an answer.
constexpr size_t kMaxHeaderLines = 200;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Cut(std::string_view text, size_t max) {
  return text.substr(0, std::min(text.size(), max));
}

// Declared length of a header line, -1 when it is not "Content-Length", -2 when the number is
// not usable.
long ContentLength(std::string_view line) {
  // Examples: "Content-Length: 42" gives 42, "content-length:\t7" gives 7, "Content-Length: 12abc"
  // gives 12, "Content-Length: -3" gives -2 (no digits), and 2000000 gives -2 as soon as the value
  // passes 1,000,000.
  constexpr std::string_view kName = "content-length:";
  if (!StartsWithNoCase(line, kName)) return -1;
  size_t i = kName.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  long n = 0;
  size_t digits = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i, ++digits) {
    n = n * 10 + (line[i] - '0');
    if (n > 1'000'000) return -2;
  }
  if (digits == 0) return -2;
  return n;
}

// Drops header lines up to the empty one; returns the declared body length (-1 when none, -2 when
// it is unusable). False when the head does not end within bounds.
bool SkipHeaders(CHttpBlockingSocket& conn, long* content_length) {
  char line[kLineSize];
  for (size_t count = 0; count < kMaxHeaderLines; ++count) {
    const size_t n = conn.ReadHeaderLine(line, sizeof line, kLineSeconds);
    const std::string_view text(line, n);
    // The head ends only at a line that is exactly CR LF.
    if (text == "\r\n") return true;
    if (content_length != nullptr) {
      const long declared = ContentLength(text);
      // A later Content-Length line replaces an earlier one, even when the later one is unusable
      // (-2).
      if (declared != -1) *content_length = declared;
    }
  }
  return false;
}

// Only the statistics page passes a longer body timeout; the head and the body are then written
// separately, each with its own timeout.
void SendPage(CHttpBlockingSocket& conn, std::string_view page, int body_seconds = kLineSeconds) {
  const std::string head = AnswerHead(page.size(), std::time(nullptr), nullptr);
  if (body_seconds == kLineSeconds) {
    // One buffer: the same bytes on the wire, without a small second segment waiting on the
    // first one's acknowledgement.
    std::string answer;
    answer.reserve(head.size() + page.size());
    answer += head;
    answer += page;
    conn.Write(answer, kLineSeconds);
    return;
  }
  conn.Write(head, kLineSeconds);
  conn.Write(page, body_seconds);
}

// The head announces Size() before any byte is read; pread reads at explicit offsets, in chunks no
// larger than the transfer buffer or kTransferSize.
void SendFile(CHttpBlockingSocket& conn, const WebFile& file, std::span<char> transfer) {
  const std::time_t modified = file.Modified();
  const std::string head =
      AnswerHead(static_cast<size_t>(file.Size()), std::time(nullptr), &modified);
  conn.Write(head, kLineSeconds);
  uint64_t sent = 0;
  const size_t chunk_size = std::min(transfer.size(), kTransferSize);
  while (sent < file.Size()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_size, file.Size() - sent));
    const ssize_t got = ::pread(file.Handle(), transfer.data(), want, static_cast<off_t>(sent));
    // A read cut short by a signal is tried again at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // the file shrank or cannot be read: the connection just closes
    conn.Write(transfer.data(), static_cast<size_t>(got), kLineSeconds);
    sent += static_cast<uint64_t>(got);
  }
}

// Headers are read and dropped before answering; paths match without regard to case, and a
// logged-on peer at / or /main gets the script that moves it to /logout.
void ServeGet(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& path,
              const std::string& peer_ip, std::span<char> transfer) {
  if (!SkipHeaders(conn, nullptr)) return;
  if (EqualsNoCase(path, "/") || EqualsNoCase(path, "/main")) {
    const int status = ctx.auth.CheckIPStatus(peer_ip);
    SendPage(conn, status == ipstatus::kLoggedOn ? PageGoLogout() : PageLogin());
    return;
  }
  if (EqualsNoCase(path, "/logout")) {
    SendPage(conn, PageLoggedOn());
    return;
  }
  // A path with a query gets no answer, and so does a file the web folder does not open.
  if (path.find('?') != std::string::npos) return;
  const WebFile file = OpenWebFile(ctx.web, path);
  if (file) SendFile(conn, file, transfer);
}

void Auth(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& login,
          const std::string& pwd, const std::string& peer_ip) {
  // An empty login is answered without asking the gateway; a result code not listed below gets no
  // page, and the connection just closes.
  if (login.empty()) return SendPage(conn, PageNoLogin());
  std::string url;
  switch (ctx.auth.AuthCheckUser(login, pwd, url, peer_ip)) {
    case access::kBadLogin:
      return SendPage(conn, PageBadLogin());
    case access::kLoggedOn:
      return SendPage(conn, LoggedOnPage(url));
    case access::kNotFromThisPc:
      return SendPage(conn, PageNotFromThisPc());
    case access::kFirstLoginOwnPc:
      return SendPage(conn, PageFirstLoginOwnPc());
    case access::kDomainPc:
      return SendPage(conn, PageDomainPc());
    case access::kDomainFirst:
      return SendPage(conn, PageDomainFirst());
    case access::kLimits:
      return SendPage(conn, PageLimits());
    case access::kGeneralError:
      return SendPage(conn, PageGeneralError());
    default:
      return;
  }
}

void UserInfoAction(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& login,
                    const std::string& pwd) {
  if (login.empty()) return SendPage(conn, PageNoLogin());
  UserInfo info;
  switch (ctx.auth.GetInfo(login, pwd, info)) {
    case info::kBadLogin:
      return SendPage(conn, PageBadLogin());
    case info::kStatsDenied:
      return SendPage(conn, PageStatsDenied());
    case info::kFilled:
      return SendPage(conn, StatisticsPage(info), kStatisticsSeconds);
    default:
      return;
  }
}

void Logout(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& login,
            const std::string& pwd, const std::string& peer_ip) {
  // The login is not checked for emptiness here; it goes to the gateway as read.
  switch (ctx.auth.AuthLogOut(login, pwd, peer_ip)) {
    case logout::kBadLogin:
      return SendPage(conn, PageLogoutBadLogin());
    case logout::kLoggedOut:
      return SendPage(conn, PageLoggedOut());
    case logout::kNotLoggedOn:
      return SendPage(conn, PageNotLoggedOn());
    case logout::kGeneralError:
      return SendPage(conn, PageGeneralError());
    default:
      return;
  }
}

void ServePost(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& peer_ip) {
  long declared = -1;
  if (!SkipHeaders(conn, &declared)) return;
  // A declared length is read exactly, with no line end; without one, a single line is read; an
  // unusable length or one above kMaxBodyLength gets no answer.
  std::string body;
  if (declared >= 0) {
    // Browsers end a form body where its declared length ends, without a line feed.
    if (declared > static_cast<long>(kMaxBodyLength)) return;
    body.resize(static_cast<size_t>(declared));
    conn.ReadBytes(body.data(), body.size(), kLineSeconds);
  } else if (declared == -1) {
    char line[kLineSize];
    const size_t n = conn.ReadHeaderLine(line, sizeof line, kLineSeconds);
    body.assign(line, n);
  } else {
    return;
  }

  const std::vector<FormPair> form = ParseFormLine(body);
  // Example: "action=auth&login=user1&pwd=x%41" gives action "auth", login "user1" and pwd "xA";
  // the action itself is compared undecoded.
  if (form.empty() || form[0].name != "action") return;
  const std::string& action = form[0].value;
  const std::string login =
      form.size() > 1 && form[1].name == "login" ? DecodeFormValue(form[1].value) : std::string();
  const std::string pwd =
      form.size() > 2 && form[2].name == "pwd" ? DecodeFormValue(form[2].value) : std::string();
  if (action == "auth")
    Auth(ctx, conn, login, pwd, peer_ip);
  else if (action == "UserInfo")
    UserInfoAction(ctx, conn, login, pwd);
  else if (action == "logout")
    Logout(ctx, conn, login, pwd, peer_ip);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Needs two spaces: "GET /x HTTP/1.0" gives GET and /x, "GET /x" fails; the version text is not
// checked.
bool ParseRequestLine(std::string_view line, RequestLine& out) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  out.method = std::string(line.substr(0, first));
  out.path = std::string(line.substr(first + 1, second - first - 1));
  return true;
}

// Trace for "a=1&b=2\r\n": the line end is cut off, "a" and "1" end at pos 4, "b" and "2" move pos
// to 8, past the end, and the loop stops. "a=&b=2" gives an empty value for "a". Pairs past
// kMaxFormPairs are dropped, and names and values are cut to kMaxFormText.
std::vector<FormPair> ParseFormLine(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
    line.remove_suffix(2);
  else if (!line.empty() && line.back() == '\n')
    line.remove_suffix(1);

  std::vector<FormPair> pairs;
  size_t pos = 0;
  for (;;) {
    const size_t eq = line.find('=', pos);
    const std::string_view name =
        eq == std::string_view::npos ? std::string_view() : line.substr(pos, eq - pos);
    pos += name.size() + 1;
    std::string_view value;
    if (pos < line.size()) {
      const size_t amp = line.find('&', pos);
      value = amp == std::string_view::npos ? line.substr(pos) : line.substr(pos, amp - pos);
    }
    pos += value.size() + 1;
    if (pairs.size() < kMaxFormPairs)
      pairs.push_back(
          {std::string(Cut(name, kMaxFormText)), std::string(Cut(value, kMaxFormText))});
    if (pos >= line.size() || line.find('=', pos) == std::string_view::npos) break;
  }
  return pairs;
}

// '+' becomes a space and a valid hex escape becomes its byte; "%00" and escapes with a non-hex
// digit are kept as written, so no NUL enters a login or password. The cut to kMaxFormText comes
// after decoding.
std::string DecodeFormValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < value.size()) {
      const int hi = HexDigit(value[i + 1]);
      const int lo = HexDigit(value[i + 2]);
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        out += c;
      } else {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return std::string(Cut(out, kMaxFormText));
}

// Example: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT"; the remainders keep the name lookups inside
// the tables.
std::string HttpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// Pages and files get the same head, text/html included; only files add Last-Modified, and either
// way the head ends with an empty line.
std::string AnswerHead(size_t content_length, std::time_t now, const std::time_t* last_modified) {
  std::string head = "HTTP/1.0 200 OK\r\nServer: Quellmark\r\nDate: " + HttpDate(now) +
                     "\r\nPragma: no-cache\r\nContent-Type: text/html\r\nAccept-Ranges: "
                     "bytes\r\nContent-Length: " +
                     std::to_string(content_length) + "\r\n";
  if (last_modified != nullptr)
    head += "Last-Modified: " + HttpDate(*last_modified) + "\r\n\r\n";
  else
    head += "\r\n";
  return head;
}

// True when the buffer is full or starts with a bare CR LF, so reading stops; false until the
// "\n\r\n" that ends the head; any method other than POST is complete at that point. Example:
// "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nab" stays false until three more body bytes arrive.
bool RequestComplete(std::string_view held, size_t capacity) {
  if (held.size() >= capacity || held.starts_with("\r\n")) return true;
  const size_t blank = held.find("\n\r\n");
  if (blank == std::string_view::npos) return false;
  const size_t head_end = blank + 3;
  const size_t space = held.find(' ');
  if (space == std::string_view::npos || space > blank ||
      !EqualsNoCase(held.substr(0, space), "POST"))
    return true;
  // The body: as long as declared, else one line.
  long declared = -1;
  for (size_t at = held.find('\n') + 1; at < head_end;) {
    const size_t end = held.find('\n', at);
    const std::string_view line = held.substr(at, end - at + 1);
    // Each line is cut to the length ReadHeaderLine could return, so its length is judged here as
    // ServePost would judge it.
    const long n = ContentLength(line.substr(0, std::min(line.size(), kLineSize - 1)));
    if (n != -1) declared = n;
    at = end + 1;
  }
  const std::string_view body = held.substr(head_end);
  if (declared >= 0) return body.size() >= static_cast<size_t>(declared);
  if (declared == -1) return body.find('\n') != std::string_view::npos;
  return true;  // an unusable length is refused without reading on
}

void ServeRequest(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& peer_ip,
                  std::span<char> transfer) {
  char line[kLineSize];
  const size_t n = conn.ReadHeaderLine(line, sizeof line, kLineSeconds);
  RequestLine request;
  // A NUL ends the line as text.
  const std::string_view text(line, ::strnlen(line, n));
  if (ParseRequestLine(text, request)) {
    if (EqualsNoCase(request.method, "GET"))
      ServeGet(ctx, conn, request.path, peer_ip, transfer);
    else if (EqualsNoCase(request.method, "POST"))
      ServePost(ctx, conn, peer_ip);
  }
  // Every path ends here, answered or not, so the peer sees the end of the answer as the
  // connection closing.
  conn.Close();
}

}  // namespace qm::portal
