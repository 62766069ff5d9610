// A text of at most N characters in a fixed buffer: the gateway's tables never allocate, and an
// over-long value is cut, never overflowing its field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qm::gw {

template <size_t N>
class FixedText {
 public:
  static constexpr size_t kCapacity = N;

  FixedText() = default;
  FixedText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  FixedText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  FixedText& operator=(const char* s) { return *this = std::string_view(s ? s : ""); }
  FixedText& operator=(const std::string& s) { return *this = std::string_view(s); }

  void assign(std::string_view s) {
    len_ = s.size() < N ? s.size() : N;
    if (len_) std::memmove(buf_, s.data(), len_);
    buf_[len_] = '\0';
  }
  void clear() {
    len_ = 0;
    buf_[0] = '\0';
  }

  std::string_view view() const { return {buf_, len_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }

  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }
  template <size_t M>
  friend bool operator==(const FixedText& a, const FixedText<M>& b) {
    return a.view() == b.view();
  }

 private:
  size_t len_ = 0;
  char buf_[N + 1] = {};
};

// ASCII comparison without regard to letter case (MAC texts).
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace qm::gw
