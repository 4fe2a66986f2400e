// Times starts of a real interpreter through the launcher, from a folder
// that carries the fault reporter (A) and from the same folder made without
// it (B), in interleaved rounds after a warm-up; prints A - B per round.
// Usage: reporter_benchmark LAUNCHER_WITH LAUNCHER_WITHOUT [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "start_timing.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reporter_benchmark LAUNCHER_WITH LAUNCHER_WITHOUT [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 40;
  const char* names[] = {"A with", "B without"};
  const std::wstring programs[] = {start_timing::windowsPath(argv[1]), start_timing::windowsPath(argv[2])};
  std::vector<double> milliseconds[2];
  for (int warmUp = 0; warmUp < 5; ++warmUp) {
    for (int which = 0; which < 2; ++which) start_timing::timeOneStart(names[which], programs[which], 0);
  }
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      milliseconds[which].push_back(start_timing::timeOneStart(names[which], programs[which], 0));
    }
  }
  std::printf("%d rounds, interleaved A B, after 5 warm-up rounds; milliseconds per start\n", rounds);
  std::printf("%-14s %8s %8s %8s\n", "", "median", "min", "max");
  for (int which = 0; which < 2; ++which) {
    std::printf("%-14s %8.2f %8.2f %8.2f\n", names[which], start_timing::quantile(milliseconds[which], 0.5),
                *std::min_element(milliseconds[which].begin(), milliseconds[which].end()),
                *std::max_element(milliseconds[which].begin(), milliseconds[which].end()));
  }
  std::vector<double> differences;
  for (std::size_t round = 0; round < milliseconds[0].size(); ++round) {
    differences.push_back(milliseconds[0][round] - milliseconds[1][round]);
  }
  std::printf("A - B per round: median %.2f ms, middle half %.2f to %.2f ms\n", start_timing::quantile(differences, 0.5),
              start_timing::quantile(differences, 0.25), start_timing::quantile(differences, 0.75));
  return 0;
}
