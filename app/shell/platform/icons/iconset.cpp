/*
 * Draws the app icon from an SVG and packs finished PNGs into the Windows and macOS icon
 * containers. render() makes one square image per call; the caller encodes it and collects the
 * results as Png entries. ico() and icns() then build their files in memory, choosing entries by
 * `size` and copying the bytes unchanged. Both trust `size` to match the encoded picture, as
 * neither decodes it.
 */
#include "iconset.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell::icons {

// Returns a null image when the SVG cannot be loaded. A tile colour with zero alpha leaves the
// background transparent and lets the mark fill 92 % of the side instead of 52 %.
QImage render(const QString &svgPath, int size, const QColor &tile)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer svg(svgPath);
    if (!svg.isValid())
        return {};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    double markShare = 0.92;
    if (tile.alpha() > 0) {
        // The platform's icon grid: a tile of 80 % with its corners rounded by a fifth.
        const double inset = size * 0.1, side = size * 0.8;
        QPainterPath path;
        path.addRoundedRect(QRectF(inset, inset, side, side), side * 0.2, side * 0.2);
        p.fillPath(path, tile);
        markShare = 0.52;
    }
    const QSizeF mark =
        svg.defaultSize().scaled(size * markShare, size * markShare, Qt::KeepAspectRatio);
    svg.render(&p, QRectF((size - mark.width()) / 2, (size - mark.height()) / 2, mark.width(),
                          mark.height()));
    return image;
}

namespace {

void putLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putBe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// Returns the first match, or null. The pointer leads into `pngs` and is valid only as long as
// that list is unchanged.
const Png *withSize(const QList<Png> &pngs, int size)
{
    for (const Png &p : pngs) {
        if (p.size == size)
            return &p;
    }
    return nullptr;
}

} // namespace

QByteArray ico(const QList<Png> &pngs)
{
    QList<const Png *> entries;
    for (const Png &p : pngs) {
        if (p.size <= 256)
            entries.append(&p);
    }
    QByteArray out;
    putLe16(out, 0); // reserved
    putLe16(out, 1); // icon
    putLe16(out, quint16(entries.size()));
    // Data starts after the 6-byte header and one 16-byte entry per picture: with seven entries,
    // at 6 + 112 = 118.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const Png *p : entries) {
        out.append(char(p->size == 256 ? 0 : p->size)); // 0 stands for 256
        out.append(char(p->size == 256 ? 0 : p->size));
        out.append(char(0)); // no palette
        out.append(char(0));
        putLe16(out, 1);  // colour planes
        putLe16(out, 32); // bits per pixel
        putLe32(out, quint32(p->data.size()));
        putLe32(out, offset);
        offset += quint32(p->data.size());
    }
    for (const Png *p : entries)
        out.append(p->data);
    return out;
}

QByteArray icns(const QList<Png> &pngs)
{
    // Type codes of the PNG entries and the pixel size each holds.
    const struct
    {
        const char *type;
        int size;
    } kinds[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},   {"ic07", 128},
                 {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}, {"ic11", 32},
                 {"ic12", 64},  {"ic13", 256}, {"ic14", 512}};
    QByteArray body;
    // Sizes without a PNG are left out, and one PNG may be written twice: 32 serves both icp5 and
    // ic11.
    for (const auto &k : kinds) {
        const Png *p = withSize(pngs, k.size);
        if (!p)
            continue;
        body.append(k.type, 4);
        // Lengths are big-endian and include the 8 bytes of type and length.
        putBe32(body, quint32(8 + p->data.size()));
        body.append(p->data);
    }
    QByteArray out("icns");
    putBe32(out, quint32(8 + body.size()));
    out.append(body);
    return out;
}

} // namespace korvi::shell::icons
