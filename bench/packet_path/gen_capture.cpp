// qm_gen_capture FILE [FRAMES] [STATIONS]: writes the benchmark's capture file (deterministic).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "traffic.h"

// Exit status 2 means bad arguments and 1 means the capture file could not be written.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [FRAMES=2000000] [STATIONS=1000]\n", argv[0]);
    return 2;
  }
  const uint64_t frames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2'000'000;
  qm::bench::TrafficShape shape;
  // atoi gives 0 for text that is not a number, so the range check below also rejects that.
  if (argc > 3) shape.stations = std::atoi(argv[3]);
  if (shape.stations < 1 || shape.stations > 1000) {
    std::fprintf(stderr, "STATIONS must be 1 to 1000\n");
    return 2;
  }
  // WriteCapture uses the default seed and tag share, so the same arguments give the same file
  // every time.
  if (!qm::bench::WriteCapture(argv[1], frames, shape)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %llu frames, %d stations\n", argv[1], static_cast<unsigned long long>(frames),
              shape.stations);
  return 0;
}
