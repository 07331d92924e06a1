// The platform's message boxes as native modal dialogs.
#pragma once

#include <QMessageBox>
#include <functional>

#include "platform/host.h"

namespace vumble::qt {

// A box that can be placed once its size is known, before it is mapped.
class PlacedMessageBox : public QMessageBox {
 public:
  std::function<void(QWidget&)> place;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box
    if (place) place(*this);
  }
};

// A dialog with the box's caption, text (shown as plain text), buttons and
// icon, the first button the default and Escape giving escapeAnswer().
// `owner` becomes its parent window; it may be null.
void setUpMessageBox(QMessageBox& box, const win16::MessageBoxRequest& request,
                     QWidget* owner);

// The platform's answer for a button of such a dialog: IDOK, IDCANCEL, IDYES
// or IDNO; the Escape answer for anything else.
int answerOf(QMessageBox::StandardButton button, UINT flags);

// The answer a box gives to Escape (and to its window's close button):
// Cancel when it has one, else No, else OK.
int escapeAnswer(UINT flags);

}  // namespace vumble::qt
