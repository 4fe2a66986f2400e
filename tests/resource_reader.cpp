// Reads a program's resources as Windows does and prints what it read, one
// line each, in UTF-8: the fixed file and product versions, the translation,
// each string of the version resource (or "(none)"), and the icon group "ID"
// loaded at each of its sizes, with the size of the bitmap Windows made.
//
// Usage: resource_reader PROGRAM.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  bytes += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring dotted(DWORD high, DWORD low) {
  return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low)) +
         L"." + std::to_wstring(LOWORD(low));
}

std::wstring hex4(unsigned value) {
  wchar_t text[8];
  swprintf(text, 8, L"%04x", value);
  return text;
}

const wchar_t* const strings[] = {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                  L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"};
const int icon_sizes[] = {256, 128, 64, 48, 32, 16};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    print(L"usage: resource_reader PROGRAM.exe");
    return 2;
  }
  const wchar_t* program = argv[1];
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(program, &handle);
  if (size == 0) {
    print(L"version: none (error " + std::to_wstring(GetLastError()) + L")");
  } else {
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(program, 0, size, info.data())) {
      print(L"version: unreadable (error " + std::to_wstring(GetLastError()) + L")");
      return 1;
    }
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
      auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
      print(L"fixed: FileVersion " + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + L" ProductVersion " +
            dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    } else {
      print(L"fixed: none");
    }
    std::wstring table = L"040904b0";
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
      auto* pair = static_cast<WORD*>(value);
      table = hex4(pair[0]) + hex4(pair[1]);
      print(L"translation: " + table);
    } else {
      print(L"translation: none");
    }
    for (const wchar_t* key : strings) {
      std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + key;
      if (VerQueryValueW(info.data(), query.c_str(), &value, &length) && length > 0) {
        print(std::wstring(key) + L": " + static_cast<const wchar_t*>(value));
      } else {
        print(std::wstring(key) + L": (none)");
      }
    }
  }
  HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    print(L"icons: unreadable (error " + std::to_wstring(GetLastError()) + L")");
    return 1;
  }
  for (int side : icon_sizes) {
    HANDLE icon = LoadImageW(module, L"ID", IMAGE_ICON, side, side, LR_DEFAULTCOLOR);
    ICONINFO parts{};
    BITMAP bitmap{};
    if (icon == nullptr || !GetIconInfo(static_cast<HICON>(icon), &parts) ||
        GetObjectW(parts.hbmColor ? parts.hbmColor : parts.hbmMask, sizeof bitmap, &bitmap) == 0) {
      print(L"icon " + std::to_wstring(side) + L": none (error " + std::to_wstring(GetLastError()) + L")");
      continue;
    }
    print(L"icon " + std::to_wstring(side) + L": " + std::to_wstring(bitmap.bmWidth) + L"x" +
          std::to_wstring(bitmap.bmHeight) + L" at " + std::to_wstring(bitmap.bmBitsPixel) + L" bits");
    if (parts.hbmColor) DeleteObject(parts.hbmColor);
    if (parts.hbmMask) DeleteObject(parts.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(module);
  return 0;
}
