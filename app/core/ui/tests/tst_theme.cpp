/*
 * Checks how Theme turns the appearance preference and the system's dark flag into light or dark,
 * and that the bundled font and its licence can be read from the resources. It also checks that a
 * system change is signalled once and that the colours follow.
 */
#include "theme.h"

#include <QFile>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>

using namespace korvi::ui;
using namespace Qt::Literals::StringLiterals;

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void resolution_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        // The system flag is the opposite of the expected result here, so a resolver that looked
        // at it by mistake would fail.
        QTest::newRow("light") << u"light"_s << true << false;
        QTest::newRow("dark") << u"dark"_s << false << true;
        QTest::newRow("system light") << u"system"_s << false << false;
        QTest::newRow("system dark") << u"system"_s << true << true;
        QTest::newRow("unknown is light") << u"sepia"_s << true << false;
    }
    void resolution()
    {
        QFETCH(QString, appearance);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        QCOMPARE(Theme::resolveDark(appearance, systemDark), dark);
    }

    void systemFollowsLive()
    {
        Theme t(nullptr);
        // The constructor reads the real palette of the machine, so the flag is set to a known
        // value before the spy starts counting.
        t.setSystemDark(false);
        t.setAppearance(u"system"_s);
        QSignalSpy spy(&t, &Theme::resolvedChanged);
        t.setSystemDark(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(t.dark());
        QCOMPARE(t.bg(), QColor(u"#0d1416"_s));
        t.setAppearance(u"light"_s);
        QCOMPARE(t.chrome(), QColor(u"#0f2a2e"_s));
    }

    // The app's face comes from its own resources, whatever the machine has installed, and
    // its licence travels with it.
    void interIsBundled()
    {
        const int id =
            QFontDatabase::addApplicationFont(u":/qt/qml/Korvi/Ui/fonts/Inter.var.ttf"_s);
        // addApplicationFont() returns -1 on failure, and ids start at 0.
        QVERIFY(id >= 0);
        QVERIFY(
            QFontDatabase::applicationFontFamilies(id).contains(Theme::instance()->fontFamily()));
        QFile licence(u":/qt/qml/Korvi/Ui/fonts/Inter-LICENSE.txt"_s);
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.readAll().contains("OFL-1.1"));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
