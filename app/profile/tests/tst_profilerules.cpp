// The profile page's rules: which pictures are accepted and where they are stored, how they
// are cut and encoded, the form's checks and the rows of the sessions list.
#include "profilerules.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTest>
#include <QTimeZone>

using namespace korvi::profile;
using namespace Qt::Literals::StringLiterals;

namespace {

// The result of save() is not looked at: if Qt has no writer for `format`, the array comes back
// empty, and encoding() takes that as its reason to skip the row.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, format);
    return out;
}

// A wide picture whose centred square is green, with red and blue margins beside it.
QImage stripes(int w, int h)
{
    // RGB32 has no alpha channel, so the same picture can go through JPEG as well as PNG.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::green);
    // At 1800x1200 each margin is (1800 - 1200) / 2 = 300 pixels, leaving green from x = 300 to
    // 1499. Tall and square pictures stay plain green, so they say nothing about where the cut was
    // made.
    if (w > h) {
        QPainter p(&img);
        p.fillRect(0, 0, (w - h) / 2, h, Qt::red);
        p.fillRect(w - (w - h) / 2, 0, (w - h) / 2, h, Qt::blue);
    }
    return img;
}

} // namespace

class TestProfileRules : public QObject
{
    Q_OBJECT
private slots:
    void avatarFile_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The casts matter: QTest checks each streamed value against its column's type, and a
        // plain int does not match qint64. This row has a good type and a bad size; the PDF row is
        // the reverse.
        QTest::newRow("6 MB image") << u"image/png"_s << qint64(6 * 1024 * 1024) << false;
        QTest::newRow("PDF") << u"application/pdf"_s << qint64(1000) << false;
        // The limit itself is still accepted, and one byte more is refused.
        QTest::newRow("exactly 5 MB") << u"image/jpeg"_s << kAvatarMaxBytes << true;
        QTest::newRow("one byte over") << u"image/jpeg"_s << kAvatarMaxBytes + 1 << false;
        QTest::newRow("small webp") << u"image/webp"_s << qint64(2048) << true;
        QTest::newRow("empty file") << u"image/png"_s << qint64(0) << false;
    }
    void avatarFile()
    {
        QFETCH(QString, mime);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // One message covers a wrong type, an oversized file and an empty one. No problem is
        // reported as an empty string.
        QCOMPARE(avatarFileProblem(mime, size),
                 accepted ? QString() : u"Usa una imagen de hasta 5 MB."_s);
    }

    void avatarPaths_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");
        QTest::newRow("no dot") << u"retrato"_s << u"png"_s;
        QTest::newRow("upper case") << u"Foto.JPG"_s << u"jpg"_s;
        QTest::newRow("last dot counts") << u"mi.foto.de.perfil.WebP"_s << u"webp"_s;
        // Cutting at the last dot of the whole path would give "d/retrato" as the extension, and
        // its slash would add a folder level to the stored path.
        QTest::newRow("dot in a folder only") << u"/home/ana.d/retrato"_s << u"png"_s;
    }
    void avatarPaths()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        QCOMPARE(avatarExtension(fileName), extension);
        // The first argument becomes the folder and the second the base name, so "Foto.JPG" ends
        // up at "u1/abc.jpg".
        QCOMPARE(avatarPath(u"u1"_s, u"abc"_s, avatarExtension(fileName)),
                 u"u1/abc."_s + extension);
    }

    void squareAndDownscale_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<int>("side");
        QTest::newRow("wide photo") << QSize(1800, 1200) << kAvatarSide;
        QTest::newRow("tall photo") << QSize(900, 1600) << kAvatarSide;
        // The shorter side sets the square, here 90. Pictures are only scaled down, so this one
        // must not grow to kAvatarSide.
        QTest::newRow("small stays small") << QSize(120, 90) << 90;
    }
    void squareAndDownscale()
    {
        QFETCH(QSize, input);
        QFETCH(int, side);
        const QImage out = squareAvatar(stripes(input.width(), input.height()));
        QCOMPARE(out.size(), QSize(side, side));
        // Both samples sit just inside the left and right edges at mid height. Squeezing the whole
        // picture into a square would put red at the first and blue at the second, while a cut
        // from one side would show a margin at one of them.
        if (input.width() > input.height()) {
            // The centre was kept: the edges of a wide picture are its green middle.
            QCOMPARE(QColor(out.pixel(1, side / 2)), QColor(Qt::green));
            QCOMPARE(QColor(out.pixel(side - 2, side / 2)), QColor(Qt::green));
        }
    }

    void encoding_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("contentType");
        // `format` is how the input bytes are encoded, while the file name decides the expected
        // extension. The content type has to agree with that extension: "jpg" goes with
        // "image/jpeg".
        QTest::newRow("jpg stays jpeg")
            << QByteArray("jpeg") << u"yo.jpg"_s << u"jpg"_s << u"image/jpeg"_s;
        QTest::newRow("png") << QByteArray("png") << u"yo.PNG"_s << u"png"_s << u"image/png"_s;
        QTest::newRow("no dot is png")
            << QByteArray("png") << u"yo"_s << u"png"_s << u"image/png"_s;
    }
    void encoding()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, contentType);
        // The input is cut to 1000x1000 and then reduced, so this row passes through decoding,
        // cropping, scaling and encoding in one call.
        const QByteArray file = encoded(stripes(1500, 1000), format.constData());
        if (file.isEmpty())
            QSKIP("this Qt cannot write the input format");
        const EncodedAvatar a = prepareAvatar(file, name);
        QCOMPARE(a.extension, extension);
        QCOMPARE(a.contentType, contentType);
        QImage back;
        QVERIFY(back.loadFromData(a.data));
        QCOMPARE(back.size(), QSize(kAvatarSide, kAvatarSide));
    }

    // Qt reads GIF but cannot write it: the stored picture is a PNG, and its path says so.
    void gifBecomesPng()
    {
        const QByteArray gif =
            QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        const EncodedAvatar a = prepareAvatar(gif, u"yo.gif"_s);
        QCOMPARE(a.extension, u"png"_s);
        QCOMPARE(a.contentType, u"image/png"_s);
        QImage back;
        QVERIFY(back.loadFromData(a.data, "PNG"));
        // A single pixel is already square and below the limit, so its size survives the
        // conversion.
        QCOMPARE(back.size(), QSize(1, 1));
    }

    void unreadableImage()
    {
        // Failure is signalled by empty `data`. The name ends in .png on purpose: the extension
        // does not make undecodable bytes acceptable.
        QVERIFY(prepareAvatar("not a picture at all", u"x.png"_s).data.isEmpty());
    }

    void formChecks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        // The checks run in a fixed order: length, then the mix of characters, then the
        // confirmation. "abc" against "xyz" breaks all three and must report only the length.
        const QString tooShort = u"Al menos 10 caracteres."_s;
        const QString mixed = u"Incluye mayúsculas, minúsculas y números."_s;
        QTest::newRow("9 characters") << u"Abcdefgh1"_s << u"Abcdefgh1"_s << tooShort;
        QTest::newRow("lower case only") << u"abcdefghij"_s << u"abcdefghij"_s << mixed;
        QTest::newRow("no digit") << u"Abcdefghij"_s << u"Abcdefghij"_s << mixed;
        QTest::newRow("rule before mismatch") << u"abc"_s << u"xyz"_s << tooShort;
        QTest::newRow("mismatch") << u"Abcdefghi1"_s << u"Abcdefghi2"_s
                                  << u"Las contraseñas no coinciden."_s;
        QTest::newRow("accepted") << u"Abcdefghi1"_s << u"Abcdefghi1"_s << QString();
    }
    void formChecks()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QCOMPARE(passwordProblem(password, confirmation), message);
    }

    void nameAndStatus()
    {
        const QString nameMsg = u"El nombre debe tener al menos 2 caracteres."_s;
        // Length is counted after trimming: " A " has three characters but only one that counts.
        QCOMPARE(nameProblem(u" A "_s), nameMsg);
        QCOMPARE(nameProblem(QString()), nameMsg);
        QCOMPARE(nameProblem(u"Al"_s), QString());
        QCOMPARE(statusProblem(QString(120, u'x')), QString());
        QCOMPARE(statusProblem(QString(121, u'x')), u"Máximo 120 caracteres."_s);
        // The text is 124 characters long with its spaces and 120 without them, which is exactly
        // the limit.
        QCOMPARE(statusProblem(u"  "_s + QString(120, u'x') + u"  "_s), QString());
    }

    void sessionRows_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("label");
        const QString longAgent =
            u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
            u"Gecko) KORVI/1.0"_s;
        // An empty agent falls back to a generic word, and the " · " separator appears only when
        // there is an address to follow it.
        QTest::newRow("no agent") << QString() << QString() << u"Dispositivo"_s;
        QTest::newRow("a Mac with its address") << u"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)"_s
                                                << u"10.0.0.7"_s << u"Mac · 10.0.0.7"_s;
        // The agent has 80 characters and is not shortened to a device name as the Mac one is, so
        // its own first 60 characters become the label.
        QTest::newRow("long agent cut at 60") << longAgent << QString() << longAgent.left(60);
        QTest::newRow("no agent, known address") << QString() << u"::1"_s << u"Dispositivo · ::1"_s;
    }
    void sessionRows()
    {
        QFETCH(QString, agent);
        QFETCH(QString, ip);
        QFETCH(QString, label);
        QCOMPARE(sessionDevice(agent, ip), label);
    }

    void sessionActivityText()
    {
        // One `now` serves both the offsets and the call, so the age is exactly 180 seconds
        // however slowly the test runs. The update time wins over the older sign-in time,
        // otherwise the text would speak of three days.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(sessionActivity(now.addSecs(-180), now.addDays(-3), now),
                 u"Activa hace 3 minutos"_s);
        // Without an update time the sign-in time counts.
        QCOMPARE(sessionActivity(QDateTime(), now.addSecs(-180), now), u"Activa hace 3 minutos"_s);
    }

    void timeZonesAreIana()
    {
        // Qt's own list of zone ids also holds fixed offsets such as "UTC+03:00". Those must be
        // filtered out while plain "UTC" stays.
        const QStringList zones = timeZoneChoices();
        QVERIFY(zones.contains(u"America/Santiago"_s));
        QVERIFY(zones.contains(u"UTC"_s));
        for (const QString &z : zones)
            QVERIFY2(!z.startsWith(u"UTC+"_s) && !z.startsWith(u"UTC-"_s), qPrintable(z));
    }
};

QTEST_MAIN(TestProfileRules)
#include "tst_profilerules.moc"
