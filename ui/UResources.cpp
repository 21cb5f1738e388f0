#include "ui/UResources.h"

#include <QBitmap>
#include <QFontDatabase>
#include <QHash>
#include <QImage>

namespace {

// '#' black, '.' white, anything else transparent. The fingertip touches the hot spot.
// clang-format off
constexpr const char* kHandRows[32] = {
    "##                              ",
    "#.#                             ",
    "#..#                            ",
    "#..#                            ",
    "#..#                            ",
    "#..#                            ",
    "#..###                          ",
    "#..#..###                       ",
    "#..#..#..##                     ",
    "#..#..#..#.#                    ",
    "#..#..#..#..#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#..........#                    ",
    "#..........#                    ",
    " #........#                     ",
    " #........#                     ",
    "  ########                      ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
};
// clang-format on

// 'G' the tick's green, 'g' its dark outline, anything else transparent.
// clang-format off
constexpr const char* kTickRows[16] = {
    "                ",
    "                ",
    "             gg ",
    "            gGg ",
    "           gGGg ",
    "          gGGg  ",
    " gg      gGGg   ",
    "gGGg    gGGg    ",
    "gGGGg  gGGg     ",
    " gGGGggGGg      ",
    "  gGGGGGg       ",
    "   gGGGg        ",
    "    gGg         ",
    "     g          ",
    "                ",
    "                ",
};
// clang-format on

QHash<int, QCursor>& CursorTable() {
  // Created on first use, so it is ready whenever the first cursor is registered or looked up.
  static QHash<int, QCursor> table;
  return table;
}

}  // namespace

QCursor LoadNewCursor() {
  // In a Qt cursor a set bitmap bit is black and a set mask bit opaque: bitmap 0 + mask 1 is white.
  // QBitmap::fromImage reads colours, not bits, and a new monochrome image maps 1 to white: the
  // colour table gives 1 the colour of a set bit, Qt::color1.
  const QList<QRgb> setIsColor1{QColor(Qt::color0).rgb(), QColor(Qt::color1).rgb()};
  QImage bits(32, 32, QImage::Format_Mono);
  QImage mask(32, 32, QImage::Format_Mono);
  bits.setColorTable(setIsColor1);
  mask.setColorTable(setIsColor1);
  bits.fill(0);
  mask.fill(0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const char c = kHandRows[y][x];
      bits.setPixel(x, y, c == '#' ? 1 : 0);
      mask.setPixel(x, y, c == '#' || c == '.' ? 1 : 0);
    }
  }
  return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), 0, 0);
}

QPixmap TickPicture() {
  QImage image(16, 16, QImage::Format_ARGB32);
  // A new image holds undefined pixels and the loop writes only the 'G' and 'g' ones, so the rest
  // must be cleared first.
  image.fill(Qt::transparent);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const char c = kTickRows[y][x];
      if (c == 'G') image.setPixelColor(x, y, QColor(0, 192, 0));
      if (c == 'g') image.setPixelColor(x, y, QColor(0, 96, 0));
    }
  }
  return QPixmap::fromImage(image);
}

void SetScreenCursor(int index, const QCursor& cursor) {
  CursorTable().insert(index, cursor);
}

QCursor ScreenCursor(int index) {
  // Returns a copy: a widget that already took a cursor keeps it when the number is registered
  // again.
  return CursorTable().value(index, QCursor(Qt::ArrowCursor));
}

QFont MsSansSerif(int pixelSize) {
  QFont font;
  // The families are tried in order, so the system font is used where the first is not installed.
  font.setFamilies(
      {QStringLiteral("MS Sans Serif"), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  // A pixel size, unlike a point size, does not grow with the screen's resolution setting, which
  // suits the fixed pixel layouts this font is used in.
  font.setPixelSize(pixelSize);
  // A default QFont copies the application font, which may be styled, so the styles are switched
  // off explicitly.
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}
