// The image's entry point: no C runtime starts this process, so the entry
// calls wWinMain itself and ends the process with its result.
#include "launcher_run.h"
#include "windows_api.h"
#include "windows_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The parameters are not used: the full command line is fetched again.
  launcher::WindowsPlatform platform;
  return static_cast<int>(launcher::runLauncher(platform));
}

// Named as the image's entry point at link time.
extern "C" [[noreturn]] void launcherStart() {
  ExitProcess(static_cast<UINT>(wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT)));
}
