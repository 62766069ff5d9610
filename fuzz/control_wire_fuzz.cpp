// The control interface's message bodies as the gateway (requests) and its callers (answers)
// decode them. What decodes must encode back to the same bytes: both sides check a message
// against the same table, so anything one side takes the other would have sent the same way.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qm/control/wire.h"

namespace control = qm::control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the method an answer is read for; the rest is one body, read both as a
  // request and as that method's answer.
  const auto& methods = control::AllMethods();
  const control::MethodSpec& method = methods[data[0] % methods.size()];
  const std::span<const uint8_t> body(data + 1, size - 1);
  const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());

  control::CallResult why = control::CallResult::Ok;
  if (const auto req = control::DecodeRequest(body, &why)) {
    if (why != control::CallResult::Ok) std::abort();
    const control::MethodSpec* method = control::FindMethod(req->cls, req->method);
    if (!method || req->args.size() != method->InCount()) std::abort();
    const auto again = control::EncodeRequest(*req);
    if (body.size() <= control::kMaxMessage && (!again || *again != bytes)) std::abort();
  } else if (why == control::CallResult::Ok) {
    std::abort();
  }
  if (const auto ans = control::DecodeAnswer(body, method)) {
    if (ans->status == control::CallResult::Ok && ans->args.size() != method.OutCount())
      std::abort();
    if (control::EncodeAnswer(*ans) != bytes) std::abort();
  }
  const std::string framed = control::Frame(bytes);
  if (control::ReadLength(reinterpret_cast<const uint8_t*>(framed.data())) != body.size())
    std::abort();
  return 0;
}
