// The control protocol: one message is a 4-byte big-endian body length followed by the body.
//
//   request body: version(1) kind(1=request) class method argc  arg...
//   answer body:  version(1) kind(2=answer)  status argc  arg...
//   arg:          type(1) int32 big-endian
//               | type(2) u16 length, the text's bytes and one NUL (the NUL is counted, no
//                 other NUL inside)
//               | type(3) u16 length, the bytes of a fixed buffer of exactly that length
//
// A request carries the method's in and in/out arguments in parameter order; an Ok answer carries
// its in/out arguments in parameter order, any other answer none. Every method's arguments are
// fixed by the table below, and both sides check a message against it before using it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm/control/interfaces.h"

namespace qm::control {

inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr size_t kHeaderSize = 4;
// Largest body either side accepts; a declared length above it is refused unread.
inline constexpr size_t kMaxMessage = 16 * 1024;
// Longest text argument in bytes, without its NUL.
inline constexpr size_t kMaxText = 4095;

enum class ClassId : uint8_t { RemoteAdmin = 1, AuthServer = 2, UserAgent = 3 };

// Method numbers within their class, in declaration order.
enum class MethodId : uint8_t {
  // RemoteAdmin
  BlockUser = 1,
  UnBlockUser = 2,
  ReloadUserConf = 3,
  UpdateLogin = 4,
  UpdateUserParam = 5,
  // AuthServer
  AuthCheckUser = 1,
  GetInfo = 2,
  CheckIPStatus = 3,
  AuthLogOut = 4,
  // UserAgent
  RegisterLogOn = 1,
};

enum class ArgType : uint8_t { Int = 1, Text = 2, Buffer = 3 };

// How a buffer argument's content is checked: its texts must end within their fields.
enum class BufferKind : uint8_t { None, Url, UserInfo };

struct ArgSpec {
  std::string_view name;
  ArgType type = ArgType::Int;
  bool in = true;    // sent with the request
  bool out = false;  // sent back with the answer
  BufferKind buffer = BufferKind::None;
  uint16_t size = 0;  // exact length of a buffer
};

struct MethodSpec {
  ClassId cls;
  uint8_t method;
  std::string_view class_name;
  std::string_view name;
  std::array<ArgSpec, 5> args;
  uint8_t argc;
  uint8_t InCount() const;
  uint8_t OutCount() const;
};

const std::vector<MethodSpec>& AllMethods();
const MethodSpec* FindMethod(uint8_t cls, uint8_t method);
const MethodSpec* FindMethod(ClassId cls, MethodId method);
std::string_view ClassName(uint8_t cls);  // "" when unknown

struct Value {
  ArgType type = ArgType::Int;
  int32_t i = 0;
  std::string bytes;  // text without its NUL, or a buffer's bytes
  static Value Int(int32_t v) { return Value{ArgType::Int, v, {}}; }
  static Value Text(std::string_view t) { return Value{ArgType::Text, 0, std::string(t)}; }
  static Value Buffer(const void* p, size_t n) {
    return Value{ArgType::Buffer, 0, std::string(static_cast<const char*>(p), n)};
  }
};

struct Request {
  uint8_t cls = 0;
  uint8_t method = 0;
  std::vector<Value> args;  // the in arguments
};

struct Answer {
  CallResult status = CallResult::Ok;
  std::vector<Value> args;  // the out arguments (Ok only)
};

// Bodies (without the length header). Encoding fails (nullopt) for a request that does not fit
// its method's table (unknown method, wrong types, a text over kMaxText); a text is cut at its
// first NUL as any C caller would.
std::optional<std::string> EncodeRequest(const Request& req);
std::string EncodeAnswer(const Answer& ans);
// Prefixes the 4-byte length.
std::string Frame(std::string_view body);

// Checks a request body completely. On failure returns nullopt and sets *why to BadRequest,
// UnknownClass or UnknownMethod.
std::optional<Request> DecodeRequest(std::span<const uint8_t> body, CallResult* why);
// Checks an answer body against the method it answers; nullopt when malformed.
std::optional<Answer> DecodeAnswer(std::span<const uint8_t> body, const MethodSpec& method);

// Body length from a header.
uint32_t ReadLength(const uint8_t* header);

}  // namespace qm::control
