// Stands in for python.exe in the tkinter test under Wine, doing what the
// interpreter does to import tkinter and start Tk on Windows, and no more:
//   import _tkinter: loads _tkinter.pyd from beside itself as Python loads an
//     extension module (LoadLibraryExW, searching the module's own folder and
//     the default folders), so its imports of python312.dll, tcl86t.dll and
//     tk86t.dll must resolve, and calls its PyInit__tkinter;
//   import tkinter: finds the package tkinter in an entry of the ._pth file
//     beside itself;
//   Tk(): finds tcl\tcl8.6\init.tcl and tcl\tk8.6\tk.tcl beside itself, where
//     _tkinter points Tcl.
// Ends with 0 when all succeed; else with 2 (_tkinter), 3 (tkinter) or 4
// (Tcl/Tk's scripts) and one line on standard error, as Python would.
#include <windows.h>

#include <string>
#include <vector>

extern "C" __declspec(dllimport) int fixturePythonMain();

namespace {

std::wstring ownFolder() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L'\\'));
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int fail(int status, const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return status;
}

// The entries of the first ._pth file beside the interpreter: its lines but
// for blanks, comments and import lines.
std::vector<std::wstring> pthEntries(const std::wstring& folder) {
  std::vector<std::wstring> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*._pth").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  FindClose(search);
  HANDLE file = CreateFileW((folder + L"\\" + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return entries;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) text.append(buffer, got);
  CloseHandle(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("import ", 0) == 0) continue;
    entries.push_back(std::wstring(line.begin(), line.end()));
  }
  return entries;
}

}  // namespace

int wmain() {
  const std::wstring folder = ownFolder();
  HMODULE module = LoadLibraryExW((folder + L"\\_tkinter.pyd").c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    return fail(2, "ImportError: DLL load failed while importing _tkinter: error " + std::to_string(GetLastError()));
  }
  auto init = reinterpret_cast<void* (*)()>(GetProcAddress(module, "PyInit__tkinter"));
  if (init == nullptr) return fail(2, "ImportError: dynamic module does not define module export function");
  init();

  bool package = false;
  for (const std::wstring& entry : pthEntries(folder)) {
    const std::wstring place = folder + L"\\" + entry + L"\\tkinter\\";
    package = package || isFile(place + L"__init__.py") || isFile(place + L"__init__.pyc");
  }
  if (!package) return fail(3, "ModuleNotFoundError: No module named 'tkinter'");

  if (!isFile(folder + L"\\tcl\\tcl8.6\\init.tcl")) return fail(4, "_tkinter.TclError: Can't find a usable init.tcl");
  if (!isFile(folder + L"\\tcl\\tk8.6\\tk.tcl")) return fail(4, "_tkinter.TclError: Can't find a usable tk.tcl");
  return fixturePythonMain();
}
