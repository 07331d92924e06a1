// Message boxes: modal, shown by the host, which keeps the program's windows
// painting while it waits for an answer.
#include "platform/core.h"

using namespace win16;

int MessageBox(HWND hWndParent, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  System::Impl* s = core::sys();
  if (!s) return 0;
  MessageBoxRequest box;
  box.owner = core::window(hWndParent) ? hWndParent : HWND();
  box.text = lpText ? lpText : "";
  box.caption = lpCaption ? lpCaption : "Error";
  box.flags = uType;
  int answer = s->host.messageBox(box);

  // Only a button the box has can be the answer; a host that says otherwise
  // gets the box's own way out.
  UINT type = uType & MB_TYPEMASK;
  auto has = [&](int id) {
    switch (type) {
      case MB_OK:
        return id == IDOK;
      case MB_OKCANCEL:
        return id == IDOK || id == IDCANCEL;
      case MB_YESNOCANCEL:
        return id == IDYES || id == IDNO || id == IDCANCEL;
      case MB_YESNO:
        return id == IDYES || id == IDNO;
      default:
        return id == IDOK || id == IDCANCEL;
    }
  };
  if (has(answer)) return answer;
  if (has(IDCANCEL)) return IDCANCEL;
  if (type == MB_YESNO) return IDNO;
  return IDOK;
}
