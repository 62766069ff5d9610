// The settings file parser, and what a writer makes of a file: whatever a file holds, a write of
// one value keeps every value the file held, and a second load reads what the first one did.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "qm/settings.h"

namespace {

const std::string& Dir() {
  // Made once; removed with what is in it when the fuzzer ends.
  static const struct Scratch {
    std::string path;
    ~Scratch() {
      for (const char* name : {"/quellmark.reg", "/quellmark.reg.lock"})
        ::unlink((path + name).c_str());
      ::rmdir(path.c_str());
    }
  } dir{[] {
    // Writers fsync: on a memory file system that costs nothing.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/qm-fuzz-settings-XXXXXX"
                                                     : "/tmp/qm-fuzz-settings-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }()};
  return dir.path;
}

using Snapshot = std::map<std::tuple<std::string, std::string>, std::string>;

// Every value a reader can see, by folded key and value name.
Snapshot Values(const qm::SettingsStore& store) {
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  Snapshot out;
  std::vector<std::string> keys = store.Subkeys();
  keys.insert(keys.begin(), "");
  for (const std::string& key : keys)
    for (const std::string& name : store.ValueNames(key))
      out[{fold(key), fold(name)}] = qm::SettingsStore::FormatValue(*store.Get(key, name));
  return out;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Dir() + "/quellmark.reg";
  WriteFile(path, data, size);
  qm::SettingsStore first(path);
  if (!first.Load()) return 0;
  Snapshot before = Values(first);

  // A writer re-reads the file and writes it back with one more value.
  qm::SettingsStore writer(path);
  if (!writer.SetText("fuzz\\written", "Check", "1")) std::abort();
  qm::SettingsStore second(path);
  if (!second.Load()) std::abort();
  Snapshot after = Values(second);
  before[{"fuzz\\written", "check"}] = "\"1\"";
  // "fuzz" may have been created as the parent of the new key; it holds no value.
  if (before != after) std::abort();
  // And the written file reads back as itself.
  if (!writer.SetText("fuzz\\written", "Check", "1")) std::abort();
  qm::SettingsStore third(path);
  if (!third.Load() || Values(third) != after) std::abort();
  return 0;
}
