// One request on one connection: read it, answer it (or not), close.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm/portal/auth_client.h"
#include "qm/portal/blocking_socket.h"
#include "qm/portal/web_folder.h"

namespace qm::portal {

inline constexpr size_t kLineSize = 100;        // request and header lines, the form body line
inline constexpr int kLineSeconds = 10;         // every line read and every Send
inline constexpr int kStatisticsSeconds = 512;  // each Send of the statistics page body
inline constexpr size_t kTransferSize = 5000;   // file bodies go out in chunks of this size
inline constexpr size_t kMaxFormPairs = 20;
inline constexpr size_t kMaxFormText = 254;     // names and values are cut to this
inline constexpr size_t kMaxBodyLength = 2048;  // a declared body longer than this is refused

struct FormPair {
  std::string name;
  std::string value;
};

struct RequestLine {
  std::string method;
  std::string path;
};

// Method: the text before the first space; path: the text between the first and second space.
// False when either space is missing.
bool ParseRequestLine(std::string_view line, RequestLine& out);

// Pairs "name=value" separated by "&", kept exactly as written (no decoding); a trailing line end
// is not part of the last value. At most 20 pairs are kept; names and values are cut to 254.
std::vector<FormPair> ParseFormLine(std::string_view line);

// The form decoding browsers apply ("+" is a space, "%XX" a byte), so that a login or password
// reaches the gateway as it was typed. A "%" not followed by two hexadecimal digits, or one that
// would give a NUL, stays as written.
std::string DecodeFormValue(std::string_view value);

// "%a, %d %b %Y %H:%M:%S GMT".
std::string HttpDate(std::time_t t);

// The head of every answer; `last_modified` is given for files.
std::string AnswerHead(size_t content_length, std::time_t now, const std::time_t* last_modified);

// True when `held`, the start of a connection's bytes, holds a whole request as ServeRequest reads
// it (the head to its empty line and, for a POST, its body), or is too long to be one: serving it
// will not wait on the peer.
bool RequestComplete(std::string_view held, size_t capacity);

struct PortalContext {
  const WebFolder& web;
  AuthClient& auth;
};

// Serves the request on `conn` from the station `peer_ip`, closing the connection at the end.
// Socket failures and time-outs throw CBlockingSocketException.
void ServeRequest(const PortalContext& ctx, CHttpBlockingSocket& conn, const std::string& peer_ip,
                  std::span<char> transfer);

}  // namespace qm::portal
