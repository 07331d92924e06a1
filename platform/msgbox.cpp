// Message boxes: modal, shown by the host, which keeps the program's windows
// painting while it waits for an answer.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/internal.h"

using namespace win16;

int MessageBox(HWND hWndParent, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  System::Impl* s = core::sys();
  if (!s) return 0;
  // No lock of the file services is held while the user is asked.
  detail::endFileRun();
  MessageBoxRequest box;
  box.owner = core::window(hWndParent) ? hWndParent : HWND();
  box.text = lpText ? lpText : "";
  box.caption = lpCaption ? lpCaption : "Error";
  box.flags = uType;
  int answer = s->host.messageBox(box);

  // Only a button the box has can be the answer; a host that says otherwise
  // gets the box's own way out.
  std::vector<int> buttons = messageBoxButtons(uType);
  if (std::find(buttons.begin(), buttons.end(), answer) != buttons.end())
    return answer;
  return messageBoxEscape(uType);
}

namespace {

// A write the file services could not make durable, told as a failed disk
// write was: the whole system waits on the answer.
bool askRetryWrite(const std::string& path) {
  std::string text = "Cannot write to file " + path + ".";
  return MessageBox(HWND(), text.c_str(), "System Error",
                    MB_RETRYCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL) == IDRETRY;
}

[[maybe_unused]] const bool kReportsWrites =
    (detail::reportWriteErrors(askRetryWrite), true);

}  // namespace

namespace win16 {

std::vector<int> messageBoxButtons(UINT flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK, IDCANCEL};
  }
}

int messageBoxEscape(UINT flags) {
  std::vector<int> buttons = messageBoxButtons(flags);
  for (int answer : {IDCANCEL, IDNO})
    if (std::find(buttons.begin(), buttons.end(), answer) != buttons.end())
      return answer;
  return IDOK;
}

}  // namespace win16
