/*
 * Defines the binary request and answer format for the control methods, together with the table of
 * methods it accepts. Each method's ArgSpec list drives both sides: encoders write the in
 * arguments (requests) or out arguments (answers) in table order as a type byte plus payload, and
 * decoders walk the same list with Reader, rejecting any type, length or content mismatch and any
 * trailing byte. Frame prefixes a body with a 4-byte big-endian length, which ReadLength reads
 * back. The table is built once on first use and searched linearly by class and method byte.
 */
#include "qm/control/wire.h"

#include <cstring>

namespace qm::control {

namespace {

constexpr uint8_t kKindRequest = 1;
constexpr uint8_t kKindAnswer = 2;

// An argument the caller sends but gets nothing back for; answers skip it.
ArgSpec In(std::string_view name, ArgType t) {
  return ArgSpec{name, t, true, false};
}
// An argument sent in the request and returned in the answer; for Buffer arguments the kind
// selects the content check and size is the exact byte count required on the wire.
ArgSpec InOut(std::string_view name, ArgType t, BufferKind b = BufferKind::None,
              uint16_t size = 0) {
  return ArgSpec{name, t, true, true, b, size};
}

// Arguments are stored in table order, and that order is the order on the wire in both directions.
MethodSpec Make(ClassId cls, MethodId m, std::string_view cname, std::string_view name,
                std::initializer_list<ArgSpec> args) {
  MethodSpec s{cls, static_cast<uint8_t>(m), cname, name, {}, 0};
  for (const ArgSpec& a : args) s.args[s.argc++] = a;
  return s;
}

// InOut entries appear in both request and answer, so AuthCheckUser sends five values and gets two
// back, szURL and nAccess.
std::vector<MethodSpec> BuildTable() {
  using A = ArgType;
  const ClassId ra = ClassId::RemoteAdmin, as = ClassId::AuthServer, ua = ClassId::UserAgent;
  return {
      Make(ra, MethodId::BlockUser, "RemoteAdmin", "BlockUser", {In("userid", A::Int)}),
      Make(ra, MethodId::UnBlockUser, "RemoteAdmin", "UnBlockUser", {In("userid", A::Int)}),
      Make(ra, MethodId::ReloadUserConf, "RemoteAdmin", "ReloadUserConf", {In("nID", A::Int)}),
      Make(ra, MethodId::UpdateLogin, "RemoteAdmin", "UpdateLogin", {In("szLogin", A::Text)}),
      Make(ra, MethodId::UpdateUserParam, "RemoteAdmin", "UpdateUserParam",
           {In("nUserID", A::Int)}),
      Make(as, MethodId::AuthCheckUser, "AuthServer", "AuthCheckUser",
           {In("szLogin", A::Text), In("szPwd", A::Text),
            InOut("szURL", A::Buffer, BufferKind::Url, kUrlBufferSize), InOut("nAccess", A::Int),
            In("szIpAddr", A::Text)}),
      Make(as, MethodId::GetInfo, "AuthServer", "GetInfo",
           {In("szLogin", A::Text), In("szPwd", A::Text),
            InOut("UserInfo", A::Buffer, BufferKind::UserInfo, kUserInfoSize),
            InOut("nAccess", A::Int)}),
      Make(as, MethodId::CheckIPStatus, "AuthServer", "CheckIPStatus",
           {In("szIpAddr", A::Text), InOut("nStatus", A::Int)}),
      Make(as, MethodId::AuthLogOut, "AuthServer", "AuthLogOut",
           {In("szLogin", A::Text), In("szPwd", A::Text), In("szIpAddr", A::Text),
            InOut("nStatus", A::Int)}),
      Make(ua, MethodId::RegisterLogOn, "UserAgent", "RegisterLogOn",
           {In("szUserName", A::Text), In("szDomain", A::Text), In("szWks", A::Text)}),
  };
}

// A buffer's texts must each end within their field, so a reader of the fixed layout never runs
// past a field.
bool BufferContentValid(BufferKind kind, std::string_view bytes) {
  // Checks a Buffer's content beyond its length, using the buffer kind from the ArgSpec.
  switch (kind) {
    case BufferKind::None:
      return true;
    case BufferKind::Url:
      // A Url buffer must be exactly kUrlBufferSize bytes with a NUL somewhere in it.
      return bytes.size() == kUrlBufferSize && bytes.find('\0') != std::string_view::npos;
    case BufferKind::UserInfo:
      if (bytes.size() != kUserInfoSize) return false;
      for (const UserInfoField& f : kUserInfoFields) {
        // Each UserInfo field needs a NUL inside its own offset and capacity range, not merely
        // somewhere in the buffer.
        if (bytes.substr(f.offset, f.capacity).find('\0') == std::string_view::npos) return false;
      }
      return true;
  }
  return false;
}

// Big-endian: 0x0102 is written as 0x01 then 0x02.
void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// Writes the type byte, then the payload: Int as 4 bytes big-endian (-5 becomes FF FF FF FB), Text
// as a 16-bit length that counts a trailing NUL followed by the bytes and that NUL ("ab" gives 00
// 03 'a' 'b' 00), Buffer as a 16-bit length and the raw bytes.
void PutValue(std::string& out, const Value& v) {
  out += static_cast<char>(v.type);
  switch (v.type) {
    case ArgType::Int: {
      const uint32_t u = static_cast<uint32_t>(v.i);
      for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xFF);
      break;
    }
    case ArgType::Text:
      PutU16(out, static_cast<uint16_t>(v.bytes.size() + 1));
      out += v.bytes;
      out += '\0';
      break;
    case ArgType::Buffer:
      PutU16(out, static_cast<uint16_t>(v.bytes.size()));
      out += v.bytes;
      break;
  }
}

// Reads one argument in the form its description gives. False on any mismatch.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  // Each read checks the remaining length first and leaves pos_ unchanged on failure.
  bool U8(uint8_t& v) {
    if (pos_ + 1 > b_.size()) return false;
    v = b_[pos_++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (pos_ + 2 > b_.size()) return false;
    v = static_cast<uint16_t>((b_[pos_] << 8) | b_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    // Compared against the remaining size so a huge n cannot overflow pos_ + n; pos_ never exceeds
    // the span size.
    if (n > b_.size() - pos_) return false;
    out.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool Arg(const ArgSpec& arg, Value& v) {
    uint8_t type = 0;
    // The type byte on the wire must equal the one the method's table entry expects.
    if (!U8(type) || type != static_cast<uint8_t>(arg.type)) return false;
    v.type = arg.type;
    switch (arg.type) {
      case ArgType::Int: {
        if (pos_ + 4 > b_.size()) return false;
        uint32_t u = 0;
        // Assembles big-endian, the inverse of PutValue's Int case.
        for (int k = 0; k < 4; ++k) u = (u << 8) | b_[pos_ + k];
        pos_ += 4;
        v.i = static_cast<int32_t>(u);
        return true;
      }
      case ArgType::Text: {
        uint16_t len = 0;
        // The length includes the NUL, so it ranges from 1 for an empty text to kMaxText + 1.
        if (!U16(len) || len == 0 || len > kMaxText + 1 || !Bytes(len, v.bytes)) return false;
        // The text must end with its NUL and hold no other.
        if (v.bytes.back() != '\0') return false;
        v.bytes.pop_back();
        return v.bytes.find('\0') == std::string::npos;
      }
      case ArgType::Buffer: {
        uint16_t len = 0;
        // The length must equal the size the ArgSpec declares, not merely fit within it.
        if (!U16(len) || len != arg.size || !Bytes(len, v.bytes)) return false;
        return BufferContentValid(arg.buffer, v.bytes);
      }
    }
    return false;
  }
  // Decoders call this last so that bytes left after the expected arguments reject the message.
  bool AtEnd() const { return pos_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

// The encoding-side counterpart of Reader::Arg: texts up to kMaxText bytes, not counting the NUL
// that PutValue adds, and buffers of exactly the declared size with valid content.
bool ValueFits(const ArgSpec& arg, const Value& v) {
  if (v.type != arg.type) return false;
  switch (arg.type) {
    case ArgType::Int:
      return true;
    case ArgType::Text:
      return v.bytes.size() <= kMaxText;
    case ArgType::Buffer:
      return v.bytes.size() == arg.size && BufferContentValid(arg.buffer, v.bytes);
  }
  return false;
}

}  // namespace

// One entry per text field of _USERINFO, giving its name, byte offset and capacity via offsetof
// and sizeof, which BufferContentValid uses to bound each field.
const std::array<UserInfoField, kUserInfoFieldCount> kUserInfoFields = {{
#define QM_FIELD(f)                                  \
  UserInfoField {                                    \
#f, offsetof(_USERINFO, f), sizeof(_USERINFO::f) \
  }
    QM_FIELD(szUserName),
    QM_FIELD(szDomain),
    QM_FIELD(szIpAddr),
    QM_FIELD(szMACAddr),
    QM_FIELD(szMode),
    QM_FIELD(szAccPeriod),
    QM_FIELD(szTrafficLimit),
    QM_FIELD(szTimeLimit),
    QM_FIELD(szAccBalance),
    QM_FIELD(szGroupTrafficLimit),
    QM_FIELD(szTrafficLeft),
    QM_FIELD(szTimeLeft),
    QM_FIELD(szTrafficUsedOverall),
    QM_FIELD(szTrafficUsedAccPeriod),
    QM_FIELD(szTimeUsedOverall),
    QM_FIELD(szTimeUsedAccPeriod),
    QM_FIELD(szPricePerMb),
#undef QM_FIELD
}};

// A Url buffer of '0' characters whose last byte is NUL, so the text ends inside the buffer.
UrlBuffer FilledUrlBuffer() {
  UrlBuffer b;
  b.fill('0');
  b.back() = '\0';
  return b;
}

// All bytes zero, so every text field is empty and ends within its field.
_USERINFO EmptyUserInfo() {
  _USERINFO u;
  std::memset(&u, 0, sizeof u);
  return u;
}

// A status without a case falls through to "Unknown".
std::string_view CallResultName(CallResult r) {
  switch (r) {
    case CallResult::Ok:
      return "Ok";
    case CallResult::Refused:
      return "Refused";
    case CallResult::BadRequest:
      return "BadRequest";
    case CallResult::UnknownClass:
      return "UnknownClass";
    case CallResult::UnknownMethod:
      return "UnknownMethod";
    case CallResult::Unavailable:
      return "Unavailable";
    case CallResult::Busy:
      return "Busy";
    case CallResult::ServerFault:
      return "ServerFault";
    case CallResult::Unreachable:
      return "Unreachable";
    case CallResult::TimedOut:
      return "TimedOut";
    case CallResult::Disconnected:
      return "Disconnected";
    case CallResult::BadAnswer:
      return "BadAnswer";
    case CallResult::BadArgument:
      return "BadArgument";
  }
  return "Unknown";
}

// Counts of arguments carried in a request and in an answer; an InOut argument counts toward both.
uint8_t MethodSpec::InCount() const {
  uint8_t n = 0;
  for (uint8_t k = 0; k < argc; ++k) n += args[k].in ? 1 : 0;
  return n;
}

uint8_t MethodSpec::OutCount() const {
  uint8_t n = 0;
  for (uint8_t k = 0; k < argc; ++k) n += args[k].out ? 1 : 0;
  return n;
}

// Built on the first call and shared afterwards; C++ initializes a local static once even when
// first calls are concurrent.
const std::vector<MethodSpec>& AllMethods() {
  static const std::vector<MethodSpec> table = BuildTable();
  return table;
}

// Linear search; nullptr when the class and method byte pair is not in the table.
const MethodSpec* FindMethod(uint8_t cls, uint8_t method) {
  for (const MethodSpec& m : AllMethods()) {
    if (static_cast<uint8_t>(m.cls) == cls && m.method == method) return &m;
  }
  return nullptr;
}

const MethodSpec* FindMethod(ClassId cls, MethodId method) {
  return FindMethod(static_cast<uint8_t>(cls), static_cast<uint8_t>(method));
}

// An empty view when no method has this class byte; DecodeRequest relies on that to tell an
// unknown class from an unknown method.
std::string_view ClassName(uint8_t cls) {
  for (const MethodSpec& m : AllMethods()) {
    if (static_cast<uint8_t>(m.cls) == cls) return m.class_name;
  }
  return {};
}

std::optional<std::string> EncodeRequest(const Request& req) {
  const MethodSpec* method = FindMethod(req.cls, req.method);
  // Yields nullopt for an unknown method, a wrong number of in arguments, a value that does not
  // fit its spec, or a message longer than kMaxMessage.
  if (!method || req.args.size() != method->InCount()) return std::nullopt;
  std::string out;
  out += static_cast<char>(kProtocolVersion);
  out += static_cast<char>(kKindRequest);
  out += static_cast<char>(req.cls);
  out += static_cast<char>(req.method);
  // Header: version, kind, class, method and argument count, one byte each.
  out += static_cast<char>(req.args.size());
  size_t k = 0;
  for (uint8_t a = 0; a < method->argc; ++a) {
    if (!method->args[a].in) continue;
    // req.args holds only the in arguments, matched in order to the in entries of the table.
    Value v = req.args[k++];
    // A C caller's text ends at its first NUL.
    if (v.type == ArgType::Text) v.bytes = v.bytes.substr(0, v.bytes.find('\0'));
    if (!ValueFits(method->args[a], v)) return std::nullopt;
    PutValue(out, v);
  }
  if (out.size() > kMaxMessage) return std::nullopt;
  return out;
}

std::string EncodeAnswer(const Answer& ans) {
  std::string out;
  out += static_cast<char>(kProtocolVersion);
  out += static_cast<char>(kKindAnswer);
  out += static_cast<char>(ans.status);
  // A non-Ok answer carries no arguments whatever ans.args holds, and DecodeAnswer rejects one
  // that does.
  const auto& args = ans.status == CallResult::Ok ? ans.args : std::vector<Value>{};
  out += static_cast<char>(args.size());
  for (const Value& v : args) PutValue(out, v);
  return out;
}

// Prefixes the body with its length as 4 bytes big-endian, so a 300-byte body starts with 00 00 01
// 2C.
std::string Frame(std::string_view body) {
  std::string out;
  out.reserve(kHeaderSize + body.size());
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  out += body;
  return out;
}

// Reads the prefix Frame writes; h must point at four readable bytes.
uint32_t ReadLength(const uint8_t* h) {
  return (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
}

std::optional<Request> DecodeRequest(std::span<const uint8_t> body, CallResult* why) {
  // Lets callers pass null when they do not need the reason.
  CallResult dummy;
  if (!why) why = &dummy;
  *why = CallResult::BadRequest;
  Reader r(body);
  uint8_t version = 0, kind = 0, argc = 0;
  Request req;
  if (!r.U8(version) || version != kProtocolVersion || !r.U8(kind) || kind != kKindRequest ||
      !r.U8(req.cls) || !r.U8(req.method) || !r.U8(argc)) {
    return std::nullopt;
  }
  // The class is checked before the method so the reason can tell the two apart.
  if (ClassName(req.cls).empty()) {
    *why = CallResult::UnknownClass;
    return std::nullopt;
  }
  const MethodSpec* method = FindMethod(req.cls, req.method);
  if (!method) {
    *why = CallResult::UnknownMethod;
    return std::nullopt;
  }
  // A count mismatch, like every other malformed input, keeps the preset BadRequest reason.
  if (argc != method->InCount()) return std::nullopt;
  for (uint8_t a = 0; a < method->argc; ++a) {
    if (!method->args[a].in) continue;
    Value v;
    if (!r.Arg(method->args[a], v)) return std::nullopt;
    req.args.push_back(std::move(v));
  }
  if (!r.AtEnd()) return std::nullopt;
  *why = CallResult::Ok;
  return req;
}

namespace {
// Only statuses at or below ServerFault in enum order are accepted from the peer; any higher value
// makes the answer malformed.
bool IsWireStatus(uint8_t s) {
  return s <= static_cast<uint8_t>(CallResult::ServerFault);
}
}  // namespace

std::optional<Answer> DecodeAnswer(std::span<const uint8_t> body, const MethodSpec& method) {
  Reader r(body);
  uint8_t version = 0, kind = 0, status = 0, argc = 0;
  if (!r.U8(version) || version != kProtocolVersion || !r.U8(kind) || kind != kKindAnswer ||
      !r.U8(status) || !IsWireStatus(status) || !r.U8(argc)) {
    return std::nullopt;
  }
  Answer ans;
  ans.status = static_cast<CallResult>(status);
  if (ans.status != CallResult::Ok) {
    // A non-Ok answer must be the header alone, with no arguments or trailing bytes.
    if (argc != 0 || !r.AtEnd()) return std::nullopt;
    return ans;
  }
  // For Ok, the values read are the method's out arguments in table order, checked as strictly as
  // request arguments.
  if (argc != method.OutCount()) return std::nullopt;
  for (uint8_t a = 0; a < method.argc; ++a) {
    if (!method.args[a].out) continue;
    Value v;
    if (!r.Arg(method.args[a], v)) return std::nullopt;
    ans.args.push_back(std::move(v));
  }
  if (!r.AtEnd()) return std::nullopt;
  return ans;
}

}  // namespace qm::control
