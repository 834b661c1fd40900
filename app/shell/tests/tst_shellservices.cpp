/*
 * Checks the session store, the deep links, the external opener, the idle reading and the window
 * state through their public calls. Each test builds its own service, and files live in a
 * temporary folder of that test, so nothing carries over and the order of the tests does not
 * matter. Persistence is shown by writing with one object and reading with another, crash
 * behaviour by killing a forked writer, and link hand-over by a second thread that plays the
 * second launch. Results that arrive through the event loop or the window system are polled with
 * QTRY macros.
 */
#include "deeplinks.h"
#include "externalopener.h"
#include "idlequery.h"
#include "sessionstore.h"
#include "windowstate.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <limits>

#include <QSignalSpy>
#include <atomic>
#include <thread>

#include <QJsonDocument>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvi::shell;
using namespace Qt::Literals::StringLiterals;

class TestShellServices : public QObject
{
    Q_OBJECT

private slots:
    // The inner scope ends the first store before the second opens the same path, so the values
    // read back can only come from the file. Nothing calls flush() here: they must be on disk by
    // the time the store is destroyed.
    void sessionStoreSurvivesRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"korvi-session.json"_s);
        {
            SessionStore store(path);
            QVERIFY(store.get(u"korvi-auth"_s).isUndefined());
            store.set(u"korvi-auth"_s, QJsonObject{{u"access_token"_s, u"t"_s}});
            store.set(u"other"_s, 3);
            store.remove(u"other"_s);
        }
        SessionStore reopened(path);
        QCOMPARE(reopened.get(u"korvi-auth"_s).toObject().value(u"access_token"_s).toString(),
                 u"t"_s);
        QVERIFY(!reopened.contains(u"other"_s));
    }

    // A forked child replaces a small file with a large one and is killed after a varying delay.
    // Whatever the moment, the reader must find one complete version, old or new.
    void interruptedWriteKeepsPreviousFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"korvi-session.json"_s);
        const QByteArray before = QJsonDocument(QJsonObject{{u"k"_s, u"v1"_s}}).toJson();
        // The value is 8 << 20 = 8388608 characters long, so that writing takes long enough for a
        // kill to land in the middle.
        QByteArray big = QJsonDocument(QJsonObject{{u"k"_s, QString(8 << 20, u'x')}}).toJson();
        for (int delayUs : {0, 200, 1000, 5000, 20000}) {
            // Puts the small file back each round, because a child that finished in time has left
            // the large one.
            QVERIFY(SessionStore::writeAtomically(path, before));
            const pid_t child = fork();
            if (child == 0) {
                SessionStore::writeAtomically(path, big);
                // _exit skips destructors and exit handlers, so the child does not delete the
                // temporary folder it shares with the parent.
                _exit(0);
            }
            usleep(delayUs);
            kill(child, SIGKILL); // a crash at some point of the write
            // Waits until the child is really gone, so nothing can still be writing when the file
            // is read.
            waitpid(child, nullptr, 0);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray now = f.readAll();
            QVERIFY2(now == before || now == big, "the store file is never half-written");
        }
    }

    // Unreadable JSON counts as no data, and the store stays usable: a later set replaces the
    // broken file.
    void corruptFileIsAnEmptyStore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"korvi-session.json"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{not json");
        f.close();
        SessionStore store(path);
        QVERIFY(store.get(u"korvi-auth"_s).isUndefined());
        store.set(u"a"_s, 1);
        // Needed because `store` is still alive when `again` reads the file.
        store.flush();
        SessionStore again(path);
        QCOMPARE(again.get(u"a"_s).toInt(), 1);
    }

    // The process id in the name keeps parallel test runs apart. The first hand-over happens while
    // nobody listens and must report false; the later one must report true and deliver its links
    // as one batch, in order.
    void secondLaunchHandsLinksToRunningInstance()
    {
        const QString name = u"korvi-test-"_s + QString::number(QCoreApplication::applicationPid());
        QVERIFY(
            !DeepLinkService::forwardToRunningInstance(name, {u"korvi://invite?token=a"_s}, 200));
        DeepLinkService running;
        // Picks the links out of a command line: the program name and `--x` are dropped, and the
        // scheme matches in any letter case while the link keeps its spelling.
        running.setLaunchLinks(DeepLinkService::linksFromArguments(
            {u"app"_s, u"--x"_s, u"KORVI://reunion?codigo=Ab1"_s}));
        QCOMPARE(running.current(), QStringList{u"KORVI://reunion?codigo=Ab1"_s});
        QVERIFY(running.listen(name));
        QSignalSpy received(&running, &DeepLinkService::linksReceived);
        const QStringList batch{u"korvi://invite?token=t1"_s, u"korvi:reunion#codigo=x"_s};
        // The second launch blocks while it writes, so it runs on another thread.
        std::atomic<bool> forwarded = false;
        std::thread second(
            [&] { forwarded = DeepLinkService::forwardToRunningInstance(name, batch); });
        // Polling runs the event loop of this thread, which is what lets `running` read the batch
        // while the other thread blocks.
        QTRY_COMPARE(received.count(), 1);
        // `forwarded` is set only once the call returns, so the thread is joined before the flag
        // is checked.
        second.join();
        QVERIFY(forwarded);
        QCOMPARE(received.at(0).at(0).toStringList(), batch);
        // A new batch replaces the launch link rather than being added to it.
        QCOMPARE(running.current(), batch);
        // A link that did its work is not handed out again; the others stay.
        running.markHandled(batch.first());
        QCOMPARE(running.current(), QStringList{batch.last()});
    }

    // The way macOS hands a link to the running application; files are not links.
    void openUrlEventDeliversLinks()
    {
        DeepLinkService service;
        QSignalSpy received(&service, &DeepLinkService::linksReceived);
        QFileOpenEvent link(QUrl(u"korvi://auth-callback?code=abc&type=recovery"_s));
        // The event goes to the application object, not to the service, so the service has to be
        // watching the application.
        QCoreApplication::sendEvent(qApp, &link);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(),
                 QStringList{u"korvi://auth-callback?code=abc&type=recovery"_s});
        QCOMPARE(service.current(), QStringList{u"korvi://auth-callback?code=abc&type=recovery"_s});
        QFileOpenEvent file(QUrl::fromLocalFile(u"/tmp/informe.pdf"_s));
        QCoreApplication::sendEvent(qApp, &file);
        QCOMPARE(received.count(), 1);
    }

    // Schemes are matched without regard to case, and web links need a host. The application's own
    // scheme is refused too, so a link cannot be sent round through the desktop back to it.
    void opener_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http") << u"http://example.com/a"_s << true;
        QTest::newRow("https") << u"https://example.com"_s << true;
        QTest::newRow("upper-case scheme") << u"HTTPS://example.com"_s << true;
        QTest::newRow("mailto") << u"mailto:ana@example.com"_s << true;
        QTest::newRow("tel") << u"tel:+34600111222"_s << true;
        QTest::newRow("system preferences")
            << u"x-apple.systempreferences:com.apple.preference.security"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
        QTest::newRow("custom scheme") << u"korvi://invite?token=x"_s << false;
        QTest::newRow("ftp") << u"ftp://example.com"_s << false;
        QTest::newRow("relative") << u"/chat"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("http without host") << u"http:///x"_s << false;
    }

    void opener()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        ExternalOpener opener;
        QList<QUrl> launched;
        // Records the URL instead of opening it and reports success, so the result of openUrl
        // depends on the filter alone.
        opener.setLauncher([&](const QUrl &u) {
            launched.append(u);
            return true;
        });
        QCOMPARE(opener.openUrl(url), allowed);
        QCOMPARE(launched.size(), allowed ? 1 : 0);
    }

    // Readings that are not finite or are negative become null instead of a number that a caller
    // might compare. The live reading depends on the machine, so only its type is checked.
    void idleIsNumberOrNull()
    {
        QVERIFY(idleReading(std::numeric_limits<double>::quiet_NaN()).isNull());
        QVERIFY(idleReading(std::numeric_limits<double>::infinity()).isNull());
        QVERIFY(idleReading(-1).isNull());
        QCOMPARE(idleReading(12.5).toDouble(), 12.5);
        const QVariant v = systemIdleSeconds(); // offscreen: no X display
        QVERIFY(v.isNull() || v.typeId() == QMetaType::Double);
    }

    void firstStartCentredAtDefaultSize()
    {
        QTemporaryDir dir;
        WindowStateService svc(dir.filePath(u".window-state.json"_s));
        QWindow w;
        svc.restore(&w);
        QCOMPARE(w.geometry().size(), QSize(1440, 900));
        const QRect avail = w.screen()->availableGeometry();
        // The expected centre uses the same integer arithmetic as QRect. For a screen of 1920 by
        // 1080 at the origin, the centres are (959, 539) and (719, 449), so the window moves by
        // (240, 90).
        QCOMPARE(w.geometry().center(),
                 QRect(0, 0, 1440, 900)
                     .translated(avail.center() - QRect(0, 0, 1440, 900).center())
                     .center());
        QCOMPARE(w.minimumSize(), QSize(1024, 680));
    }

    void cannotShrinkBelowMinimum()
    {
        QTemporaryDir dir;
        WindowStateService svc(dir.filePath(u".window-state.json"_s));
        QWindow w;
        svc.restore(&w);
        w.show();
        w.resize(600, 400);
        QTRY_VERIFY(w.width() >= 1024 && w.height() >= 680);
        // A saved state smaller than the minimum is clamped on restore.
        QJsonObject tiny{{u"width"_s, 300}, {u"height"_s, 200}};
        QVERIFY(
            SessionStore::writeAtomically(dir.filePath(u".window-state.json"_s),
                                          QJsonDocument(QJsonObject{{u"main"_s, tiny}}).toJson()));
        QWindow w2;
        svc.restore(&w2);
        QCOMPARE(w2.geometry().size(), QSize(1024, 680));
    }

    void savedStateRestoredExactly()
    {
        QTemporaryDir dir;
        WindowStateService svc(dir.filePath(u".window-state.json"_s));
        {
            QWindow w;
            svc.restore(&w);
            w.show();
            w.setGeometry(QRect(37, 51, 1200, 777));
            // The platform may apply the geometry later, and save() must not run before it has.
            QTRY_COMPARE(w.geometry(), QRect(37, 51, 1200, 777));
            QVERIFY(svc.save(&w));
        }
        {
            QWindow w;
            svc.restore(&w);
            QCOMPARE(w.geometry(), QRect(37, 51, 1200, 777));
            QCOMPARE(w.windowStates(), Qt::WindowStates(Qt::WindowNoState));
            // Maximized: the flag is kept, and so is the size it returns to.
            w.show();
            w.showMaximized();
            QTRY_VERIFY(w.windowStates().testFlag(Qt::WindowMaximized));
            QVERIFY(svc.save(&w));
        }
        // While maximized the window covers the screen, yet the saved geometry must still be the
        // 1200 by 777 it had before.
        const auto saved = svc.load(u"main"_s);
        QVERIFY(saved);
        QVERIFY(saved->maximized);
        QVERIFY(!saved->fullscreen);
        QVERIFY(saved->decorations);
        QCOMPARE(saved->geometry, QRect(37, 51, 1200, 777));
        QWindow w;
        svc.restore(&w);
        QVERIFY(w.windowStates().testFlag(Qt::WindowMaximized));
        // A maximized window no longer shows its normal size in geometry(), so restore leaves it
        // in this property.
        QCOMPARE(w.property("korviNormalGeometry").toRect(), QRect(37, 51, 1200, 777));
    }
};

QTEST_MAIN(TestShellServices)
#include "tst_shellservices.moc"
