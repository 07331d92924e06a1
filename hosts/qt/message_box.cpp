/*
 * Turns the platform's message box requests into Qt dialogs and the button pressed back into the
 * platform's answer. Both directions go through buttonFor and the list win16::messageBoxButtons
 * gives for the flags, so answerOf has to be called with the flags the box was set up with.
 */
#include "hosts/qt/message_box.h"

#include <QGuiApplication>
#include <QScreen>

#include <QPushButton>
#include <vector>

#include "hosts/qt/elide.h"

namespace vumble::qt {
namespace {

// Icons a box may ask for beyond those the platform names.
constexpr UINT kIconAsterisk = 0x0040;

QMessageBox::StandardButton buttonFor(int answer) {
  switch (answer) {
    case IDOK:
      return QMessageBox::Ok;
    case IDCANCEL:
      return QMessageBox::Cancel;
    case IDYES:
      return QMessageBox::Yes;
    case IDNO:
      return QMessageBox::No;
    case IDRETRY:
      return QMessageBox::Retry;
    default:
      return QMessageBox::NoButton;
  }
}

QMessageBox::Icon iconFor(UINT flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case kIconAsterisk:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int escapeAnswer(UINT flags) { return win16::messageBoxEscape(flags); }

void setUpMessageBox(QMessageBox& box, const win16::MessageBoxRequest& request,
                     QWidget* owner) {
  // Qt::Dialog is passed along because setParent() without flags would embed the box in its owner
  // as a plain child widget.
  if (owner) {
    box.setParent(owner, box.windowFlags() | Qt::Dialog);
  }
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromLocal8Bit(request.caption));
  box.setTextFormat(Qt::PlainText);
  // A path too long for the screen shows its folders elided and its last
  // name whole; the whole text is a click away.
  QString text = QString::fromLocal8Bit(request.text);
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  // Two thirds of the usable width: 1280 pixels on a screen 1920 wide.
  int room = screen ? screen->availableGeometry().width() * 2 / 3 : 800;
  QString shown = elidePathIn(text, box.fontMetrics(), room);
  box.setText(shown);
  if (shown != text) box.setDetailedText(text);
  box.setIcon(iconFor(request.flags));
  QMessageBox::StandardButtons buttons;
  std::vector<int> answers = win16::messageBoxButtons(request.flags);
  for (int a : answers) buttons |= buttonFor(a);
  box.setStandardButtons(buttons);
  box.setDefaultButton(buttonFor(answers.front()));
  // button() finds only buttons the box already has, so this must follow setStandardButtons().
  box.setEscapeButton(box.button(buttonFor(escapeAnswer(request.flags))));
}

int answerOf(QMessageBox::StandardButton button, UINT flags) {
  // Walks the offered answers instead of inverting buttonFor; a button that matches none of them
  // falls through to the Escape answer.
  for (int a : win16::messageBoxButtons(flags))
    if (buttonFor(a) == button) return a;
  return escapeAnswer(flags);
}

}  // namespace vumble::qt
