// Renders the program's TRASH icon resource as an application icon of a
// given size, for the icon theme: whole screen pixels per icon pixel (no
// smoothing), transparent where the icon is, centred where the size is not
// a whole number of icons.
//
//   vumble_render_icon SIZE OUT.png
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/module.h"
#include "resources/icons.h"

int main(int argc, char** argv) {
  int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 32 || size > 1024) {
    std::fprintf(stderr,
                 "usage: vumble_render_icon SIZE OUT.png (SIZE >= 32)\n");
    return 2;
  }
  const win16::IconResource* trash = nullptr;
  std::vector<win16::IconResource> icons = VumbleIcons();
  for (const win16::IconResource& icon : icons)
    if (icon.name == "TRASH") trash = &icon;
  if (!trash) {
    std::fprintf(stderr, "vumble_render_icon: no TRASH icon\n");
    return 1;
  }
  int k = size / 32;
  int margin = (size - 32 * k) / 2;
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      if (!trash->opaque[y][x]) continue;
      QRgb rgb = 0xFF000000u |
                 win16::iconColourRgb(
                     static_cast<win16::IconColour>(trash->colour[y][x]));
      for (int dy = 0; dy < k; ++dy)
        for (int dx = 0; dx < k; ++dx)
          image.setPixel(margin + x * k + dx, margin + y * k + dy, rgb);
    }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "vumble_render_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
