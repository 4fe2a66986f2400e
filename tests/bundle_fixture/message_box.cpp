// Shows the message box that the fault reporter shows (MessageBoxW, with
// its flags), for the README's picture: message_box.exe TITLE TEXT.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 120;
  MessageBoxW(nullptr, argv[2], argv[1], MB_ICONERROR | MB_SETFOREGROUND);
  return 0;
}
