// Times starts of the launcher (A), of the floor starter (B) and of the
// stand-in interpreter alone (C), in interleaved rounds after a warm-up.
// Usage: launch_benchmark LAUNCHER FLOOR STAND_IN [ROUNDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "start_timing.h"

namespace {

using start_timing::quantile;
using start_timing::windowsPath;

// A folder left by an earlier run is used again, since the result of CreateDirectoryW is ignored.
std::wstring folderBesideMe(const wchar_t* name) {
  wchar_t module[MAX_PATH];
  // Both arguments are evaluated before the constructor reads the buffer, so it is filled by then.
  std::wstring folder(module, GetModuleFileNameW(nullptr, module, MAX_PATH));
  folder.resize(folder.find_last_of(L'\\'));
  folder += std::wstring(L"\\bench-") + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Holds one time per counted round, in round order, so the same index in two variants means the
// same round.
struct Variant {
  const char* name;
  std::wstring program;
  DWORD flags;
  std::vector<double> milliseconds;
};

// A start that fails ends the whole process, so its time never reaches the figures.
double timeOneStart(const Variant& variant) {
  return start_timing::timeOneStart(variant.name, variant.program, variant.flags);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: launch_benchmark LAUNCHER FLOOR STAND_IN [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 40;
  const std::wstring interpreter = windowsPath(argv[3]);

  // Each starter in a folder of its own, with the stand-in beside it.
  std::vector<Variant> variants;
  const struct {
    const char* name;
    const char* program;
    const wchar_t* file;
  } setups[] = {{"A launcher", argv[1], L"launcher.exe"},
                {"B floor", argv[2], L"floor.exe"},
                {"C interpreter", nullptr, nullptr}};
  for (const auto& setup : setups) {
    const std::wstring folder = folderBesideMe(setup.file != nullptr ? setup.file : L"direct");
    // FALSE lets the copy replace the file of an earlier run. The starters look for python.exe in
    // their own folder, hence one copy for each.
    CopyFileW(interpreter.c_str(), (folder + L"\\python.exe").c_str(), FALSE);
    std::wstring program = folder + L"\\python.exe";
    if (setup.program != nullptr) {
      program = folder + L"\\" + setup.file;
      CopyFileW(windowsPath(setup.program).c_str(), program.c_str(), FALSE);
    }
    // The interpreter alone gets what the starters give it: no window.
    variants.push_back({setup.name, program, setup.program != nullptr ? 0u : DWORD{CREATE_NO_WINDOW}, {}});
  }

  // These times are thrown away, so the cost of first starts stays out of the results.
  for (int warmUp = 0; warmUp < 5; ++warmUp) {
    for (const Variant& variant : variants) timeOneStart(variant);
  }
  // Taking turns within a round spreads a slow drift of the machine over all variants.
  for (int round = 0; round < rounds; ++round) {
    for (Variant& variant : variants) variant.milliseconds.push_back(timeOneStart(variant));
  }

  std::printf("%d rounds, interleaved A B C, after 5 warm-up rounds; milliseconds per start\n", rounds);
  std::printf("%-14s %8s %8s %8s\n", "", "median", "min", "max");
  // quantile sorts a copy, which keeps the round order that the ratios below rely on. With 40
  // rounds the median lies at 0.5 × 39 = 19.5, halfway between the 20th and 21st sorted times.
  for (const Variant& variant : variants) {
    std::printf("%-14s %8.2f %8.2f %8.2f\n", variant.name, quantile(variant.milliseconds, 0.5),
                *std::min_element(variant.milliseconds.begin(), variant.milliseconds.end()),
                *std::max_element(variant.milliseconds.begin(), variant.milliseconds.end()));
  }
  // Dividing within a round compares neighbouring starts. Indexes 0 and 1 are A and B by the order
  // of setups; 1.100 means the launcher took 10% longer than the floor.
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    ratios.push_back(variants[0].milliseconds[static_cast<std::size_t>(round)] /
                     variants[1].milliseconds[static_cast<std::size_t>(round)]);
  }
  std::printf("A/B per round: median %.3f, middle half %.3f to %.3f, min %.3f, max %.3f\n", quantile(ratios, 0.5),
              quantile(ratios, 0.25), quantile(ratios, 0.75), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
