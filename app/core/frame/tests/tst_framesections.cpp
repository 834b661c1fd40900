// The section table against the modules the executable links: every screen URL names a
// compiled QML file that loads, so a renamed or missing screen fails here, not at run time.
#include "frame_test_plugins.h"
#include "sections.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace korvi::frame;
using namespace Qt::Literals::StringLiterals;

class TestFrameSections : public QObject
{
    Q_OBJECT

private slots:
    void screensLoad_data()
    {
        QTest::addColumn<QUrl>("screen");
        QSet<QUrl> seen;
        for (const Section &s : workspaceSections()) {
            if (!seen.contains(s.screen))
                QTest::newRow(qPrintable(s.screen.toString())) << s.screen;
            seen.insert(s.screen);
        }
    }

    void screensLoad()
    {
        QFETCH(QUrl, screen);
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine, screen, QQmlComponent::PreferSynchronous);
        QTRY_VERIFY_WITH_TIMEOUT(!component.isLoading(), 10000);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    }
};

QTEST_MAIN(TestFrameSections)
#include "tst_framesections.moc"
