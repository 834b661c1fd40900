// Device-side rules of the upload protocol: byte labels, refusals before any call, the
// reserve step's refusal texts, target parameters and the usage figures.
#include "uploader.h"
#include "uploads.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace korvi::files;
using namespace Qt::Literals::StringLiterals;

// Checks pure functions and value types of the upload code without a server or a user interface.
// Most checks come in pairs: a slot ending in _data fills a table of inputs and expected results,
// and Qt Test runs the slot of the same name once per row. The remaining slots compare fixed cases
// directly. The expected Spanish texts are exact, so a change of wording, rounding or spacing in
// the tested code fails here. No state is shared between slots, and they can run in any order.
class TestFilesRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows sit on both sides of each change of unit or precision, because those edges are
    // where a changed comparison or rounding shows up first.
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("below 1 KB") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("1 KB") << qint64(1024) << u"1 KB"_s;
        // 1536 / 1024 is exactly 1.5 and must become 2, while 1535 / 1024 is about 1.499 and must
        // become 1.
        QTest::newRow("KB rounds half up") << qint64(1536) << u"2 KB"_s;
        QTest::newRow("KB rounds down") << qint64(1535) << u"1 KB"_s;
        // 1048575 / 1024 is about 1023.999, shown as 1024 KB: the unit follows the raw byte count,
        // so rounding up does not promote the value to 1.0 MB.
        QTest::newRow("top of KB") << qint64(1048575) << u"1024 KB"_s;
        QTest::newRow("1 MB") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("1.5 MB") << qint64(1572864) << u"1.5 MB"_s;
        // One byte short of 10 MB rounds to 10.0 but keeps its decimal, so the number of decimals
        // is also chosen before rounding. The next row, one byte larger, loses it.
        QTest::newRow("below 10 MB keeps a decimal") << qint64(10485759) << u"10.0 MB"_s;
        QTest::newRow("10 MB drops it") << qint64(10485760) << u"10 MB"_s;
        QTest::newRow("12 MB") << qint64(12582912) << u"12 MB"_s;
        QTest::newRow("50 MB") << qint64(52428800) << u"50 MB"_s;
        QTest::newRow("1 GB") << qint64(1073741824) << u"1.00 GB"_s;
        QTest::newRow("2.25 GB") << qint64(2415919104) << u"2.25 GB"_s;
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The full qualification is needed because inside this class the plain name finds the test
        // slot, which hides the namespace function.
        QCOMPARE(korvi::files::formatBytes(bytes), text);
    }

    void localRefusals_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        // An empty message stands for "accepted" in this table. The limit itself is allowed and
        // the refusal starts one byte above it.
        QTest::newRow("exactly 50 MB") << qint64(kMaxFileBytes) << QString() << QString();
        QTest::newRow("one byte more")
            << qint64(kMaxFileBytes + 1) << u"«a.zip» supera el máximo de 50 MB por archivo."_s
            << u"size"_s;
        QTest::newRow("empty") << qint64(0) << u"«a.zip» está vacío."_s << u"other"_s;
        QTest::newRow("one byte") << qint64(1) << QString() << QString();
    }
    void localRefusals()
    {
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QFETCH(QString, code);
        LocalFile f;
        f.name = u"a.zip"_s;
        f.size = size;
        const auto refused = checkLocalFile(f);
        // The presence of a refusal is compared first, so an unexpected acceptance fails here
        // instead of slipping past the block below.
        QCOMPARE(refused.has_value(), !message.isEmpty());
        if (refused) {
            QCOMPARE(refused->message, message);
            QCOMPARE(UploadError::codeName(refused->code), code);
        }
    }

    // Each row gives the server's text, the message left for the user and the code. A known prefix
    // selects the code and is removed along with any whitespace after the colon; text without one
    // passes through whole as "other".
    void reserveRefusals_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("quota") << u"STORAGE_QUOTA: No queda espacio para «a»."_s
                               << u"No queda espacio para «a»."_s << u"quota"_s;
        QTest::newRow("per-file limit, no space after the colon")
            << u"STORAGE_FILE:«a» supera el máximo de 2.0 MB por archivo."_s
            << u"«a» supera el máximo de 2.0 MB por archivo."_s << u"size"_s;
        QTest::newRow("whitespace run after the prefix")
            << u"STORAGE_QUOTA:  \tLleno."_s << u"Lleno."_s << u"quota"_s;
        QTest::newRow("any other refusal stays as is")
            << u"No perteneces a esta empresa."_s << u"No perteneces a esta empresa."_s
            << u"other"_s;
    }
    void reserveRefusals()
    {
        QFETCH(QString, server);
        QFETCH(QString, message);
        QFETCH(QString, code);
        const UploadError e = reserveError(server);
        QCOMPARE(e.message, message);
        QCOMPARE(UploadError::codeName(e.code), code);
    }

    void targetParameters()
    {
        const QJsonObject conv = UploadTarget::conversation(u"c1"_s).reserveArgs();
        QCOMPARE(conv.value(u"p_visibility"_s).toString(), u"conversation"_s);
        QCOMPARE(conv.value(u"p_conversation"_s).toString(), u"c1"_s);
        // QJsonValue::isNull() is false for a missing key, which reads as undefined. The unused
        // parameters must therefore be present in the object with an explicit null.
        QVERIFY(conv.value(u"p_folder"_s).isNull() && conv.value(u"p_unit"_s).isNull());

        // A space given without folder or unit is its root, so everything but the visibility is
        // null.
        const QJsonObject root = UploadTarget::space(u"org"_s).reserveArgs();
        QCOMPARE(root.value(u"p_visibility"_s).toString(), u"org"_s);
        QVERIFY(root.value(u"p_folder"_s).isNull() && root.value(u"p_unit"_s).isNull() &&
                root.value(u"p_conversation"_s).isNull());

        const QJsonObject unit = UploadTarget::space(u"unit"_s, u"f1"_s, u"u1"_s).reserveArgs();
        QCOMPARE(unit.value(u"p_folder"_s).toString(), u"f1"_s);
        QCOMPARE(unit.value(u"p_unit"_s).toString(), u"u1"_s);

        // The QML form of both targets.
        QCOMPARE(Uploader::target({{u"conversation"_s, u"c2"_s}}).visibility, u"conversation"_s);
        QCOMPARE(Uploader::target({{u"visibility"_s, u"unit"_s}, {u"unit"_s, u"u2"_s}}).unitId,
                 u"u2"_s);
    }

    void usageFigures_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QString>("tone");
        // 256 MB. The multiplications below come before the divisions, so the products stay exact
        // and at most a fraction of a byte is lost.
        const qint64 q = 268435456;
        QTest::newRow("empty") << qint64(0) << q << 0 << 0.0 << u"primary"_s;
        // 268435456 * 7 / 10 truncates to 187904819, a hair under 70 %. percent() must still give
        // 70, so cutting off the decimals instead of rounding would fail with 69.
        QTest::newRow("70 % is not yet warning") << q * 7 / 10 << q << 70 << 70.0 << u"primary"_s;
        QTest::newRow("above 70 %") << q * 71 / 100 << q << 71 << 71.0 << u"warning"_s;
        QTest::newRow("above 90 %") << q * 91 / 100 << q << 91 << 91.0 << u"danger"_s;
        // The percentage keeps the real excess, 150, while the fill stops at 100 so that a bar
        // cannot overflow.
        QTest::newRow("over quota caps the bar") << q * 3 / 2 << q << 150 << 100.0 << u"danger"_s;
        // A quota of zero cannot be divided by: nothing used counts as 0 % and anything used as
        // full, in the danger tone.
        QTest::newRow("no quota, nothing used")
            << qint64(0) << qint64(0) << 0 << 0.0 << u"primary"_s;
        QTest::newRow("no quota, something used")
            << qint64(5) << qint64(0) << 100 << 100.0 << u"danger"_s;
    }
    void usageFigures()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, quota);
        QFETCH(int, percent);
        QFETCH(double, fill);
        QFETCH(QString, tone);
        const StorageUsage u{used, quota};
        QCOMPARE(u.percent(), percent);
        // Both sides are rounded because the truncated byte counts give fills such as 69.9999999
        // where the row says 70.
        QCOMPARE(qRound(u.fillPercent()), qRound(fill));
        QCOMPARE(u.tone(), tone);
    }

    void usageCaptionAndJson()
    {
        // The figures arrive as JSON doubles. 1572864 is below 10 MB and shows a decimal,
        // 268435456 is above and shows none.
        const StorageUsage u =
            StorageUsage::fromJson(QJsonObject{{u"used"_s, 1572864.0}, {u"quota"_s, 268435456.0}});
        QCOMPARE(u.caption(), u"1.5 MB de 256 MB · máx. 50 MB por archivo"_s);
    }

    // Chosen files: an unknown type is reported as none, so the descriptor's mime stays empty.
    void localFileDescription()
    {
        QTemporaryDir dir;
        const QString known = dir.filePath(u"acta.pdf"_s);
        const QString unknown = dir.filePath(u"datos.zzq"_s);
        // Each QFile closes at the end of its turn, which flushes the five bytes to disk before
        // the sizes are read below.
        for (const QString &p : {known, unknown}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("12345");
        }
        // Four URLs go in and two descriptors come out, in input order: the remote address and the
        // directory are left out.
        const QVariantList d = Uploader::describeUrls(
            {QUrl::fromLocalFile(known), QUrl::fromLocalFile(unknown),
             QUrl(u"https://example.com/x.pdf"_s), QUrl::fromLocalFile(dir.path())});
        QCOMPARE(d.size(), 2);
        QCOMPARE(d.at(0).toMap().value(u"mime"_s).toString(), u"application/pdf"_s);
        QCOMPARE(d.at(0).toMap().value(u"size"_s).toLongLong(), 5);
        QCOMPARE(d.at(1).toMap().value(u"name"_s).toString(), u"datos.zzq"_s);
        // A missing key would also read as an empty string here, so this accepts either form of
        // "no type".
        QCOMPARE(d.at(1).toMap().value(u"mime"_s).toString(), QString());
    }
};

// Runs on a QCoreApplication, so these tests need no display; code that requires a GUI application
// cannot be tested from this file.
QTEST_GUILESS_MAIN(TestFilesRules)
#include "tst_filesrules.moc"
