// The app icon drawn from the mark, and the two containers read back the way Windows and
// macOS read them: every entry where its header says, each a PNG of its stated size.
#include "iconset.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QTest>
#include <QtEndian>

using namespace korvi::shell::icons;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both container tests look for these eight bytes at the start of every payload, so an offset that
// is off by even one byte fails before any decoding.
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Renders the mark once for every entry of kSizes and pairs each PNG with the side that was asked
// for. Both containers are built from this list, so a size dropped from kSizes shows up in the ICO
// count or in the icns map.
QList<Png> drawAll()
{
    QList<Png> out;
    for (int size : kSizes) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        render(QStringLiteral(KORVI_MARK_SVG), size, QColor(u"#0F2A2E"_s)).save(&buffer, "PNG");
        out.append({size, data});
    }
    return out;
}

// Decodes the payload instead of trusting the header. Data that is no PNG gives a null image of
// width 0, which matches none of the expected sides.
int pngSide(const QByteArray &data)
{
    return QImage::fromData(data, "PNG").width();
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    // The sample points are fixed pixels of the 256-pixel rendering: a change to the corner radius
    // or to the mark's position can move the edges past them. A missing SVG must give a null
    // image, not an empty tile.
    void tileAndMark()
    {
        const QImage tiled = render(QStringLiteral(KORVI_MARK_SVG), 256, QColor(u"#0F2A2E"_s));
        QCOMPARE(tiled.size(), QSize(256, 256));
        QCOMPARE(qAlpha(tiled.pixel(2, 2)), 0);                        // outside the rounded tile
        QCOMPARE(QColor(tiled.pixel(40, 128)), QColor(u"#0F2A2E"_s));  // tile, left of the mark
        QVERIFY(QColor(tiled.pixel(80, 128)) != QColor(u"#0F2A2E"_s)); // the mark's upright
        QVERIFY(render(u"/nonexistent.svg"_s, 32, Qt::transparent).isNull());
    }

    // The directory starts after a 6-byte header and takes 16 bytes per entry, so entry 2 is read
    // at 6 + 32 = 38. Numbers are little-endian.
    void icoEntries()
    {
        const QList<Png> pngs = drawAll();
        const QByteArray file = ico(pngs);
        QCOMPARE(qFromLittleEndian<quint16>(file.constData() + 2), quint16(1));
        const int count = qFromLittleEndian<quint16>(file.constData() + 4);
        QCOMPARE(count, 7); // 16 to 256
        for (int i = 0; i < count; ++i) {
            const char *entry = file.constData() + 6 + 16 * i;
            // The side is one byte, so 256 is stored as 0. The quint8 cast matters where char is
            // signed: 128 would otherwise read as -128.
            const int side = quint8(entry[0]) == 0 ? 256 : quint8(entry[0]);
            const quint32 length = qFromLittleEndian<quint32>(entry + 8);
            const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
            QVERIFY(offset + length <= quint32(file.size()));
            const QByteArray png = file.mid(offset, length);
            QVERIFY(png.startsWith(kPngSignature));
            QCOMPARE(pngSide(png), side);
        }
    }

    // Walks the file chunk by chunk: a 4-byte type, a big-endian length, then the PNG. That length
    // counts its own 8 header bytes, hence the payload of length - 8.
    void icnsEntries()
    {
        const QByteArray file = icns(drawAll());
        QVERIFY(file.startsWith("icns"));
        QCOMPARE(qFromBigEndian<quint32>(file.constData() + 4), quint32(file.size()));
        QHash<QByteArray, int> sides;
        for (qsizetype at = 8; at < file.size();) {
            const QByteArray type = file.mid(at, 4);
            const quint32 length = qFromBigEndian<quint32>(file.constData() + at + 4);
            // A length of 8 or less is refused before the loop moves on; a zero would keep `at` in
            // place for ever.
            QVERIFY(length > 8 && at + qsizetype(length) <= file.size());
            const QByteArray png = file.mid(at + 8, length - 8);
            QVERIFY(png.startsWith(kPngSignature));
            sides.insert(type, pngSide(png));
            at += length;
        }
        // Keyed by type because one side can appear under two types, such as 256 under both ic08
        // and ic13.
        const QHash<QByteArray, int> expected{
            {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
            {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
        QCOMPARE(sides, expected);
    }
};

// Drawing into a QImage needs no window, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
