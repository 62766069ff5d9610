// Reads element batches back into sets, so tests compare contents rather than text layout.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace qm::netfence::nft::testing {

// (verb, set) -> elements, for lines "add|delete element inet T SET { a, b }".
using ElementOps = std::map<std::pair<std::string, std::string>, std::set<std::string>>;

inline ElementOps ParseElementOps(const std::string& batch) {
  ElementOps ops;
  std::istringstream in(batch);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb, element, family, table, set;
    words >> verb >> element >> family >> table >> set;
    if (element != "element") continue;
    const size_t open = line.find('{');
    const size_t close = line.rfind('}');
    std::string body = line.substr(open + 1, close - open - 1);
    size_t start = 0;
    // Runs one step past the last comma so the final item is still taken. An item that is only
    // spaces is dropped by the trim below.
    while (start <= body.size()) {
      size_t comma = body.find(',', start);
      if (comma == std::string::npos) comma = body.size();
      std::string item = body.substr(start, comma - start);
      const size_t a = item.find_first_not_of(' ');
      const size_t b = item.find_last_not_of(' ');
      // Several lines with the same verb and set merge into one set, so neither item order nor
      // line grouping affects the result.
      if (a != std::string::npos) ops[{verb, set}].insert(item.substr(a, b - a + 1));
      start = comma + 1;
    }
  }
  return ops;
}

// Elements of "set NAME { ...; elements = { ... } }" in a full batch.
inline std::set<std::string> SetElements(const std::string& batch, const std::string& name) {
  std::set<std::string> out;
  // The match needs two leading spaces and the whole set definition on one line. If the set is
  // absent, the result is empty.
  const size_t at = batch.find("  set " + name + " {");
  if (at == std::string::npos) return out;
  const size_t eol = batch.find('\n', at);
  const std::string line = batch.substr(at, eol - at);
  const size_t el = line.find("elements = {");
  if (el == std::string::npos) return out;
  const size_t close = line.find('}', el);
  // 12 is the length of "elements = {". The body therefore starts just after that brace and ends
  // before the first closing brace after it.
  std::string body = line.substr(el + 12, close - el - 12);
  size_t start = 0;
  while (start < body.size()) {
    size_t comma = body.find(',', start);
    if (comma == std::string::npos) comma = body.size();
    std::string item = body.substr(start, comma - start);
    const size_t a = item.find_first_not_of(' ');
    const size_t b = item.find_last_not_of(' ');
    if (a != std::string::npos) out.insert(item.substr(a, b - a + 1));
    start = comma + 1;
  }
  return out;
}

}  // namespace qm::netfence::nft::testing
