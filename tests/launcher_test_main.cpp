#include <gtest/gtest.h>

#include <cstdio>

#include "launch_harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: launcher_test LAUNCHER STAND_IN_INTERPRETER\n");
    return 2;
  }
  harness::programs() = {harness::windowsPath(argv[1]), harness::windowsPath(argv[2])};
  return RUN_ALL_TESTS();
}
