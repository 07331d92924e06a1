// The face of an iconic window: a small frameless window on the desktop,
// below other windows and out of the taskbar, showing the 32 x 32 surface at
// a whole-number scale with crisp pixels and the title as a caption under it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "platform/host.h"

namespace vumble::qt {

class QtHost;

class IconWindow : public QWidget {
  Q_OBJECT

 public:
  IconWindow(QtHost& host, HWND hwnd);

  HWND hwnd() const { return hwnd_; }
  QtHost& host() const { return host_; }
  // Takes the surface's pixels; desktop-coloured pixels (alpha 0) show the
  // desktop: through translucency where see-through is on, and through the
  // window's shape where it is shaped.
  void setSurface(const win16::Surface& surface);
  void setCaption(const QString& caption);
  // The last picture with the desktop left out, for the restored window's
  // own icon in the taskbar.
  QImage cutOut() const { return cutOut_; }
  QString caption() const { return caption_; }
  void setAcceptsFiles(bool accepts);

  // Screen pixels (device independent) per icon pixel.
  int scale() const { return scale_; }
  // Device pixels per icon pixel: a whole number, so the pixels stay crisp.
  int devicePixelsPerIconPixel() const;
  // Where the 32 x 32 picture is drawn, in widget coordinates.
  QRect pictureRect() const;
  // Where the caption's plate is drawn (empty without a caption).
  QRect captionRect() const;
  // What a shaped window is cut to: the picture's own pixels and the
  // caption's plate (empty where the window is not shaped).
  QRegion shape() const;
  // Places the window so that the picture's top-left is at `topLeft`.
  void placePicture(QPoint topLeft);
  // The window position nearest `windowPos` at which the whole picture is
  // in the work area of the screen it is on.
  QPoint keptOnScreen(QPoint windowPos) const;

  // For tests: how many times the window has painted, and the 32 x 32
  // picture the last paint showed.
  int paintCount() const { return paintCount_; }
  QImage lastPicture() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void relayout();
  void updateShape();
  int captionWidth() const;
  int side() const;  // of the picture, in device-independent pixels
  void openMenu();

  QtHost& host_;
  HWND hwnd_;
  QImage picture_;  // 32 x 32, as it is drawn
  QImage painted_;
  QImage cutOut_;
  QString caption_;
  int scale_ = 2;
  int pictureLeft_ = 0;  // where the picture starts in the window
  int paintCount_ = 0;
  bool acceptsFiles_ = false;

  QTimer clickTimer_;  // a click waits to see whether it is a double-click
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint pressGlobal_;
  QPoint pressOffset_;
};

}  // namespace vumble::qt
