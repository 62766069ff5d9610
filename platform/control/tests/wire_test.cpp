/*
 * Round-trip and rejection tests for the control wire format, using message bytes built by hand
 * rather than by the encoder. The helpers lay out each piece the way the decoder expects: a
 * request header (two leading bytes, then class, method and argument count), then tagged
 * arguments: tag 1 for a 4-byte big-endian int, tag 2 for a text and tag 3 for a buffer, the last
 * two with a 2-byte big-endian length. The tests check that every method in the table encodes and
 * decodes cleanly, and that each malformed request is refused with its expected reason. Further
 * tests cover answers, frame lengths and the user-record field layout.
 */
#include "qm/control/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qm::control {
namespace {

// Views the string's bytes without copying, so the string must outlive the span; every caller
// passes a named string or a temporary that lives until the end of the full expression.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Hand-built message pieces, independent of the encoder.
std::string Head(uint8_t cls, uint8_t method, uint8_t argc) {
  // A second byte of 1 marks a request; the tests below show that 2 in that place is an answer and
  // that a first byte of 9 is a wrong version.
  return std::string{1, 1, static_cast<char>(cls), static_cast<char>(method),
                     static_cast<char>(argc)};
}
std::string Int(int32_t v) {
  // The value is cast to unsigned so that the shifts give its two's-complement bytes; for example,
  // -7 becomes 0xFFFFFFF9, sent as 1, FF, FF, FF, F9.
  const auto u = static_cast<uint32_t>(v);
  return std::string{1, static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8), static_cast<char>(u)};
}
std::string RawText(const std::string& bytes) {  // bytes as given, NUL included by the caller
  // The length counts every byte given, so RawText("alice") is 2, 0, 5 followed by the five
  // letters and no terminator.
  return std::string{2, static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())} +
         bytes;
}
std::string Text(const std::string& t) {
  // The length includes the appended NUL, so Text("") is a one-byte text, unlike RawText(""),
  // which has length zero.
  return RawText(t + std::string(1, '\0'));
}
std::string Buf(const std::string& bytes) {
  return std::string{3, static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())} +
         bytes;
}
std::string UrlBytes() {
  // 254 digits plus a NUL give 255 bytes, the size that the method table gives szURL.
  return std::string(254, '0') + std::string(1, '\0');
}
std::string InfoBytes() {
  return std::string(kUserInfoSize, '\0');
}

TEST(Wire, EveryMethodRoundTrips) {
  for (const MethodSpec& m : AllMethods()) {
    // Arguments are added below, one per in-argument of the method, in table order.
    Request req{static_cast<uint8_t>(m.cls), m.method, {}};
    Answer ans;
    for (uint8_t k = 0; k < m.argc; ++k) {
      const ArgSpec& a = m.args[k];
      Value v;
      // Each int differs by position (-7, -8, ...), so a decoder that swaps arguments fails the
      // comparison.
      if (a.type == ArgType::Int) v = Value::Int(-7 - k);
      // The byte 0xE9 checks that text bytes above 0x7F pass through unchanged.
      if (a.type == ArgType::Text) v = Value::Text("t\xe9xt " + std::to_string(k));
      if (a.buffer == BufferKind::Url) v = Value::Buffer(UrlBytes().data(), kUrlBufferSize);
      if (a.buffer == BufferKind::UserInfo) v = Value::Buffer(InfoBytes().data(), kUserInfoSize);
      // An argument that is both in and out goes into the request and the answer alike.
      if (a.in) req.args.push_back(v);
      if (a.out) ans.args.push_back(v);
    }
    SCOPED_TRACE(std::string(m.class_name) + "." + std::string(m.name));
    const auto body = EncodeRequest(req);
    ASSERT_TRUE(body);
    CallResult why;
    const auto back = DecodeRequest(Bytes(*body), &why);
    ASSERT_TRUE(back);
    EXPECT_EQ(why, CallResult::Ok);
    ASSERT_EQ(back->args.size(), req.args.size());
    for (size_t k = 0; k < req.args.size(); ++k) {
      // Both fields are compared for every argument whatever its type, so an unused field must
      // also survive the round trip.
      EXPECT_EQ(back->args[k].i, req.args[k].i);
      EXPECT_EQ(back->args[k].bytes, req.args[k].bytes);
    }
    const std::string abody = EncodeAnswer(ans);
    const auto aback = DecodeAnswer(Bytes(abody), m);
    ASSERT_TRUE(aback);
    // The decoder yields exactly one value per out-argument of the method spec it is given.
    ASSERT_EQ(aback->args.size(), m.OutCount());
    for (size_t k = 0; k < ans.args.size(); ++k) EXPECT_EQ(aback->args[k].bytes, ans.args[k].bytes);
  }
}

TEST(Wire, TheMethodTableMatchesTheInterfaces) {
  const MethodSpec* check = FindMethod(ClassId::AuthServer, MethodId::AuthCheckUser);
  ASSERT_TRUE(check);
  // AuthCheckUser has five arguments, of which two are outputs; argument 2 is the 255-byte URL
  // buffer.
  EXPECT_EQ(check->argc, 5);
  EXPECT_EQ(check->args[2].name, "szURL");
  EXPECT_EQ(check->args[2].size, 255);
  EXPECT_EQ(check->OutCount(), 2);
  const MethodSpec* info = FindMethod(ClassId::AuthServer, MethodId::GetInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->args[2].size, 1515);
  // The table holds ten methods in all; a new method breaks this count until the test is updated.
  EXPECT_EQ(AllMethods().size(), 10u);
  EXPECT_EQ(FindMethod(ClassId::RemoteAdmin, MethodId::UpdateUserParam)->name, "UpdateUserParam");
  EXPECT_EQ(FindMethod(ClassId::UserAgent, MethodId::RegisterLogOn)->argc, 3);
}

struct BadRequestCase {
  const char* what;
  std::string body;
  CallResult why;
};

TEST(Wire, MalformedRequestsAreRefusedWithTheirReason) {
  // Class 1 has method 1 taking one int and method 4 taking one text. Class 2 has method 1 taking
  // five arguments, with the URL buffer third, and method 2 taking four, with the user record
  // third.
  const uint8_t ra = 1, as = 2;
  std::string info_unended = InfoBytes();
  // The 50 bytes fill szIpAddr's whole field, so the field has no terminator anywhere inside it.
  std::memset(info_unended.data() + 510, 'x', 50);  // szIpAddr without its NUL
  const std::vector<BadRequestCase> cases = {
      {"empty", "", CallResult::BadRequest},
      {"header cut short", std::string{1, 1, 1}, CallResult::BadRequest},
      {"wrong version", std::string{9, 1, 1, 1, 1} + Int(3), CallResult::BadRequest},
      {"an answer sent as request", std::string{1, 2, 1, 1, 1} + Int(3), CallResult::BadRequest},
      {"unknown class", Head(9, 1, 1) + Int(3), CallResult::UnknownClass},
      {"class zero", Head(0, 1, 1) + Int(3), CallResult::UnknownClass},
      {"unknown method", Head(ra, 6, 1) + Int(3), CallResult::UnknownMethod},
      {"method zero", Head(as, 0, 0), CallResult::UnknownMethod},
      {"too few arguments", Head(ra, 1, 0), CallResult::BadRequest},
      {"too many arguments", Head(ra, 1, 2) + Int(3) + Int(4), CallResult::BadRequest},
      {"argument missing though counted", Head(ra, 1, 1), CallResult::BadRequest},
      {"int cut short", Head(ra, 1, 1) + Int(3).substr(0, 3), CallResult::BadRequest},
      {"text for an int", Head(ra, 1, 1) + Text("3"), CallResult::BadRequest},
      {"int for a text", Head(ra, 4, 1) + Int(3), CallResult::BadRequest},
      {"text without its end", Head(ra, 4, 1) + RawText("alice"), CallResult::BadRequest},
      {"text with a NUL inside", Head(ra, 4, 1) + RawText(std::string("al\0ce\0", 6)),
       CallResult::BadRequest},
      {"text of length zero", Head(ra, 4, 1) + RawText(""), CallResult::BadRequest},
      {"text longer than its message", Head(ra, 4, 1) + std::string{2, 0, 50} + "abc",
       CallResult::BadRequest},
      {"text over the limit", Head(ra, 4, 1) + Text(std::string(kMaxText + 1, 'a')),
       CallResult::BadRequest},
      {"bytes after the arguments", Head(ra, 1, 1) + Int(3) + "x", CallResult::BadRequest},
      {"URL buffer of 254 bytes",
       Head(as, 1, 5) + Text("a") + Text("b") + Buf(UrlBytes().substr(1)) + Int(0) + Text("ip"),
       CallResult::BadRequest},
      {"URL buffer without a NUL",
       Head(as, 1, 5) + Text("a") + Text("b") + Buf(std::string(255, '0')) + Int(0) + Text("ip"),
       CallResult::BadRequest},
      {"record field without its end",
       Head(as, 2, 4) + Text("a") + Text("b") + Buf(info_unended) + Int(0), CallResult::BadRequest},
      {"record of 1514 bytes",
       Head(as, 2, 4) + Text("a") + Text("b") + Buf(InfoBytes().substr(1)) + Int(0),
       CallResult::BadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Presetting Ok means a case passes only when the decoder writes its own reason.
    CallResult why = CallResult::Ok;
    EXPECT_FALSE(DecodeRequest(Bytes(c.body), &why));
    EXPECT_EQ(why, c.why);
  }
  // The well-formed neighbours of those cases are accepted.
  CallResult why;
  // A text made of only its NUL is accepted, whereas the zero-length text above is refused.
  EXPECT_TRUE(DecodeRequest(Bytes(Head(ra, 4, 1) + Text("")), &why));
  // The limit counts characters without the NUL: kMaxText characters pass, while one more fails.
  EXPECT_TRUE(DecodeRequest(Bytes(Head(ra, 4, 1) + Text(std::string(kMaxText, 'a'))), &why));
  // The full 1515-byte record is accepted; the 1514-byte record above is refused.
  EXPECT_TRUE(DecodeRequest(
      Bytes(Head(as, 2, 4) + Text("a") + Text("b") + Buf(InfoBytes()) + Int(0)), &why));
}

TEST(Wire, EncoderRefusesWhatTheDecoderWould) {
  // A text over the limit is not sent; a C caller's text ends at its first NUL.
  EXPECT_FALSE(EncodeRequest(Request{1, 4, {Value::Text(std::string(kMaxText + 1, 'a'))}}));
  // Method 4 takes a text, so an int argument is refused before any bytes are produced; method 9
  // does not exist.
  EXPECT_FALSE(EncodeRequest(Request{1, 4, {Value::Int(1)}}));
  EXPECT_FALSE(EncodeRequest(Request{1, 9, {Value::Int(1)}}));
  const auto body = EncodeRequest(Request{1, 4, {Value::Text(std::string("ab\0cd", 5))}});
  ASSERT_TRUE(body);
  // A null reason pointer is accepted by the decoder.
  const auto back = DecodeRequest(Bytes(*body), nullptr);
  ASSERT_TRUE(back);
  // The encoder sends only the characters before the first NUL.
  EXPECT_EQ(back->args[0].bytes, "ab");
}

TEST(Wire, MalformedAnswersAreRejected) {
  const MethodSpec& status = *FindMethod(ClassId::AuthServer, MethodId::CheckIPStatus);
  // The answer starts with two leading bytes (2 marking an answer), then a status of 0 for Ok and
  // an argument count of 1, followed by the single int.
  const std::string ok = std::string{1, 2, 0, 1} + Int(1);
  ASSERT_TRUE(DecodeAnswer(Bytes(ok), status));
  EXPECT_EQ(DecodeAnswer(Bytes(ok), status)->args[0].i, 1);
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"cut short", ok.substr(0, ok.size() - 1)},
      {"no arguments on Ok", std::string{1, 2, 0, 0}},
      {"arguments on an error", std::string{1, 2, 1, 1} + Int(1)},
      {"client-side status on the wire", std::string{1, 2, 100, 0}},
      {"a request", std::string{1, 1, 0, 1} + Int(1)},
      {"trailing byte", ok + "x"},
  };
  for (const auto& [what, body] : bad) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(DecodeAnswer(Bytes(body), status));
  }
  // Status 1 with no arguments decodes as a refusal rather than as a malformed answer.
  const auto refused = DecodeAnswer(Bytes(std::string{1, 2, 1, 0}), status);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, CallResult::Refused);
}

TEST(Wire, FrameCarriesTheLengthBigEndian) {
  const std::string f = Frame(std::string(300, 'a'));
  // The frame adds a 4-byte length before the body.
  ASSERT_EQ(f.size(), 304u);
  EXPECT_EQ(ReadLength(reinterpret_cast<const uint8_t*>(f.data())), 300u);
  EXPECT_EQ(f[2], 1);
  // 300 is 0x012C, so the length ends with bytes 1 and 44 (0x2C).
  EXPECT_EQ(static_cast<uint8_t>(f[3]), 44);
}

TEST(UserInfo, FieldsAreConsecutiveWithTheirCapacities) {
  size_t offset = 0;
  for (const UserInfoField& f : kUserInfoFields) {
    EXPECT_EQ(f.offset, offset) << f.name;
    // Each field must start where the previous one ends, so the record has no padding and its size
    // is the sum of the capacities.
    offset += f.capacity;
  }
  EXPECT_EQ(offset, 1515u);
  EXPECT_EQ(kUserInfoFields[0].name, "szUserName");
  // At least 17 fields exist, and index 16 is the last one the test names.
  EXPECT_EQ(kUserInfoFields[16].name, "szPricePerMb");
}

TEST(UserInfo, SetFieldCutsAndEnds) {
  _USERINFO u = EmptyUserInfo();
  std::memset(u.szTimeLimit, 'z', sizeof u.szTimeLimit);
  SetField(u.szIpAddr, std::string(80, '9'));
  // An 80-character value is cut to 49 characters, leaving room for the NUL in the 50-byte field.
  EXPECT_EQ(FieldText(u.szIpAddr), std::string(49, '9'));
  SetField(u.szTimeLimit, "12 Hr");
  EXPECT_EQ(FieldText(u.szTimeLimit), "12 Hr");
  // "12 Hr" takes bytes 0 to 4 and its NUL takes byte 5, so byte 6 keeps the 'z' written before.
  EXPECT_EQ(u.szTimeLimit[6], 'z');  // the rest of the field is left as it was
  UrlBuffer url = FilledUrlBuffer();
  // FilledUrlBuffer starts as 254 '0' characters, the same bytes as UrlBytes.
  EXPECT_EQ(FieldText(url), std::string(254, '0'));
  SetField(url, "http://example.test/");
  EXPECT_EQ(FieldText(url), "http://example.test/");
}

}  // namespace
}  // namespace qm::control
