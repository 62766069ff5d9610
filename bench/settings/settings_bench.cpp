// SettingsStore::Load of a file of N text values: half of them in one key (the worst case for a
// load that compares each value with the earlier ones of its key), the rest spread over keys of
// 100 values. The complexity line at the end should read N.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qm/settings.h"

namespace {

std::string WriteSettingsFile(int values) {
  char tmpl[] = "/tmp/qm-settings-bench-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  std::ofstream out(tmpl, std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\n\n";
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network";
  out << root << "\\Big]\n";
  for (int n = 0; n < values / 2; ++n) out << "\"value" << n << "\"=\"" << n << "\"\n";
  for (int n = values / 2; n < values; ++n) {
    if (n % 100 == 0) out << "\n" << root << "\\key" << n / 100 << "]\n";
    out << "\"value" << n << "\"=\"" << n << "\"\n";
  }
  return tmpl;
}

void Load(benchmark::State& state) {
  const std::string path = WriteSettingsFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qm::SettingsStore store(path);
    if (!store.Load() || !store.Errors().empty()) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(store);
  }
  state.SetComplexityN(state.range(0));
  std::remove(path.c_str());
}

BENCHMARK(Load)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
