#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

namespace korvi::shell::icons {

// The sizes the app icon is drawn at (pixels, square).
inline const QList<int> kSizes{16, 24, 32, 48, 64, 128, 256, 512, 1024};

// The mark centred on a rounded tile of `tile` (transparent: no tile), `size` pixels square.
QImage render(const QString &svgPath, int size, const QColor &tile);

struct Png
{
    int size = 0;
    QByteArray data;
};

// Windows icon: one PNG entry per size up to 256 (the format's largest).
QByteArray ico(const QList<Png> &pngs);
// macOS icon container: the PNG entries AppKit reads (16 to 1024, with the @2x ones).
QByteArray icns(const QList<Png> &pngs);

} // namespace korvi::shell::icons
