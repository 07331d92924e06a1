// The face of a window that is not iconic: a normal top-level window titled
// from the platform, with the class menu as its menu bar and the window's
// children in its client area. A "listbox" child is a native list.
#pragma once

#include <QListView>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/host.h"

class QMenu;
class QMenuBar;

namespace vumble::qt {

class QtHost;

// The client area: paints the window's surface; children sit on it at the
// platform's positions.
class ClientArea : public QWidget {
 public:
  ClientArea(QtHost& host, HWND hwnd, QWidget* parent);
  HWND hwnd() const { return hwnd_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QtHost& host_;
  HWND hwnd_;
};

class RestoredWindow : public QWidget {
  Q_OBJECT

 public:
  RestoredWindow(QtHost& host, HWND hwnd);

  HWND hwnd() const { return hwnd_; }
  ClientArea* clientArea() const { return client_; }
  QMenuBar* menuBar() const { return menuBar_; }

  // Mirrors the platform's menu bar: its popups' titles; each popup is
  // filled afresh, after WM_INITMENU, when it is about to open.
  void rebuildMenuBar(HMENU menu);
  // Gives the client area the platform's client size (and the window its
  // position), without reporting it back as the person's move.
  void applyGeometry(const win16::WindowView& view);
  // Shows the window in the platform's state: normal or maximised.
  void applyState(const win16::WindowView& view);
  void setAcceptsFiles(bool accepts);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void reportGeometry();

  struct BarItem {
    std::string text;
    WORD popup = 0;
    UINT id = 0;
    bool grayed = false;
    bool operator==(const BarItem&) const = default;
  };

  QtHost& host_;
  HWND hwnd_;
  QMenuBar* menuBar_;
  std::vector<BarItem> bar_;
  std::vector<QPointer<QMenu>> popups_;
  ClientArea* client_;
  bool applying_ = false;
  bool acceptsFiles_ = false;
};

class ListBoxModel;

// The platform's list box as a native list: lines and selection mirror the
// platform's; clicks, double-clicks and keys go to the platform, which
// decides what they do. The lines stay the platform's: the list reads those
// it shows when it shows them.
class ListBoxWidget : public QListView {
  Q_OBJECT

 public:
  ListBoxWidget(QtHost& host, HWND hwnd, QWidget* parent);
  HWND hwnd() const { return hwnd_; }
  void sync(const win16::ListBoxView& view, DWORD style);

  // What it shows: the lines, the selected one (-1 for none) and where a
  // line is on the screen.
  int count() const;
  QString lineText(int row) const;
  int selectedRow() const;
  QRect lineRect(int row) const;
  QRect visualRect(const QModelIndex& index) const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QtHost& host_;
  HWND hwnd_;
  ListBoxModel* model_;
};

// Any other child: shows its surface.
class SurfaceWidget : public QWidget {
 public:
  SurfaceWidget(QtHost& host, HWND hwnd, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QtHost& host_;
  HWND hwnd_;
};

// The surface's pixels as an opaque image.
QImage imageOf(const win16::Surface& surface);

}  // namespace vumble::qt
