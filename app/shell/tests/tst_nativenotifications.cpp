// Native notifications on a private session bus with a small stand-in of the freedesktop
// notification service that records what the application posts.
#include "nativenotifications.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

using namespace korvi::shell;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Received
{
    QString app, icon, title, body;
};

class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Received> received;

public slots:
    uint Notify(const QString &app, uint, const QString &icon, const QString &title,
                const QString &body, const QStringList &, const QVariantMap &, int)
    {
        received.append({app, icon, title, body});
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {u"body"_s}; }
};

} // namespace

class TestNativeNotifications : public QObject
{
    Q_OBJECT
    QProcess m_daemon;
    QString m_address;
    FakeNotifications m_service;

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        m_daemon.start(daemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_daemon.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        auto bus = QDBusConnection::connectToBus(m_address, u"service"_s);
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(u"org.freedesktop.Notifications"_s));
        QVERIFY(bus.registerObject(u"/org/freedesktop/Notifications"_s, &m_service,
                                   QDBusConnection::ExportAllSlots));
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"service"_s);
        QDBusConnection::disconnectFromBus(u"app"_s);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    // In the background the title, body, application name and icon arrive; an empty body sends
    // the title alone; while the window has focus nothing is sent. Posts arrive in order, so
    // the last background post proves the focused ones before it were dropped.
    void postsOnlyInBackground()
    {
        NativeNotifications native(QDBusConnection::connectToBus(m_address, u"app"_s));
        QCOMPARE(native.permission(), NativeNotifications::Permission::Granted);
        bool focused = false;
        native.setFocusQuery([&] { return focused; });

        native.post(u"Mensaje de Ana Díaz"_s, u"¿Revisaste el pedido?"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_service.received.size(), 1, 10000);
        const Received first = m_service.received.at(0);
        QCOMPARE(first.app, u"KORVI Workspace"_s);
        QCOMPARE(first.icon, u"korvi-workspace"_s);
        QCOMPARE(first.title, u"Mensaje de Ana Díaz"_s);
        QCOMPARE(first.body, u"¿Revisaste el pedido?"_s);

        focused = true;
        native.post(u"Con foco"_s, u"no se muestra"_s);
        focused = false;
        native.post(u"Archivo compartido"_s, QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_service.received.size(), 2, 10000);
        QCOMPARE(m_service.received.at(1).title, u"Archivo compartido"_s);
        QCOMPARE(m_service.received.at(1).body, QString());
        m_service.received.clear();
    }

    // The real focus check: a focused window of the application suppresses the post.
    void focusedWindowSuppresses()
    {
        NativeNotifications native(QDBusConnection::connectToBus(m_address, u"app"_s));
        QWindow window;
        window.resize(200, 100);
        window.show();
        window.requestActivate();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), &window, 10000);
        native.post(u"Con foco"_s, {});
        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == nullptr, 10000);
        native.post(u"Sin foco"_s, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_service.received.size(), 1, 10000);
        QCOMPARE(m_service.received.at(0).title, u"Sin foco"_s);
    }

    // A bus without the service (or none at all) is swallowed.
    void missingServiceIsSilent()
    {
        NativeNotifications native(QDBusConnection(u"not-connected"_s));
        native.setFocusQuery([] { return false; });
        native.post(u"Nadie escucha"_s, u"sin servicio"_s);
    }
};

QTEST_MAIN(TestNativeNotifications)
#include "tst_nativenotifications.moc"
