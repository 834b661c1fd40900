// A mention end to end in the real frame: while the user works in another window a colleague
// mentions them, the desktop notification goes out on a private session bus (a small stand-in
// of the freedesktop service records it), the bell lights up, and its item opens the message.
#include "../../../org/tests/peoplefixture.h"
#include "frame_test_plugins.h"
#include "frameapp.h"
#include "notificationcentre.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

// The throwaway accounts of the local test backend.
const QString kPassword = u"Prueba-Segura-2027"_s;

// Title and body are what the assertions compare; the other Notify arguments are dropped on
// arrival.
struct Received
{
    QString title, body;
};

// The class info sets the interface name the slots are exported under. Without it Qt would derive
// one from the class name, and a call addressed to org.freedesktop.Notifications would find no
// method here.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Received> received;

public slots:
    // The parameter types form the D-Bus signature susssasa{sv}i. Changing one of them, even an
    // unused one, makes calls with that signature miss this slot.
    uint Notify(const QString &, uint, const QString &, const QString &title, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        // The id is the list size after the append, so the first call returns 1 and 0 is never
        // handed out; the protocol keeps 0 for "replaces nothing".
        received.append({title, body});
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {u"body"_s}; }
};

// Walks the QObject descendants and reads the location of the first one whose class name ends in
// "Router", whatever its namespace. With none found it returns an empty string, so a caller that
// is waiting simply keeps waiting until its timeout.
QString routerLocation(QObject *root)
{
    for (QObject *o : root->findChildren<QObject *>()) {
        if (QByteArray(o->metaObject()->className()).endsWith("Router"))
            return o->property("location").toString();
    }
    return {};
}

} // namespace

class TestFrameMentions : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    FakeNotifications m_service;

    // Needs m_env loaded, so it can be used only after initTestCase. The trimming matters because
    // results are spliced into later statements and into the expected route.
    QString as(const QString &user, const QString &statement) const
    {
        return testing::sqlAs(*m_env, user, statement).trimmed();
    }

private slots:
    // The order is fixed: the daemon has to print its address before anything can connect, and the
    // variable has to be set before the app first opens its session connection. A QSKIP here skips
    // the whole test.
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Without forking, the daemon stays the direct child that m_daemon can terminate later.
        // Descriptor 1 sends the address to the standard output read below.
        m_daemon.start(daemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_daemon.waitForStarted());
        // Waits for a complete line, as a read made too early could return an empty or partial
        // address.
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        // The app's shell services post on the session bus: this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // A named connection of its own separates the service from the app's session connection,
        // though both live in this process. Qt keeps it open under that name after this local
        // handle is gone, until cleanupTestCase disconnects it.
        auto bus = QDBusConnection::connectToBus(address, u"service"_s);
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(u"org.freedesktop.Notifications"_s));
        QVERIFY(bus.registerObject(u"/org/freedesktop/Notifications"_s, &m_service,
                                   QDBusConnection::ExportAllSlots));
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"service"_s);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    void mentionAwayFromTheWindow()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"nora"_s);
        const QString nora = m_env->createUser(mail, kPassword, u"Nora Paz"_s);
        const QString beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s),
                                               kPassword, u"Beto Lagos"_s);
        // An Id128 uuid is 32 hex digits without dashes; the first 10 after "t-" give a
        // 12-character value that differs between runs, so repeated runs on one backend do not
        // collide.
        const QString org =
            as(nora, u"select public.create_organization('Lumen SpA', 'Lumen', "
                     "'t-%1')"_s.arg(QUuid::createUuid().toString(QUuid::Id128).left(10)));
        m_env->sql(
            u"insert into public.memberships (org_id, user_id, role_id) select '%1', "
            "'%2', id from public.roles where org_id = '%1' and key = 'worker'"_s.arg(org, beto));
        const QString channel =
            as(nora, u"select public.create_conversation('%1', 'public', 'ventas', "
                     "array['%2']::uuid[])"_s.arg(org, beto));
        // Text that is not a uuid parses to a null one, so a failed creation stops here and not
        // later as a puzzling timeout.
        QVERIFY(!QUuid::fromString(channel).isNull());

        testing::FrameApp app(*m_env, m_dir.filePath(u"a"_s));
        QVERIFY(app.load());
        QVERIFY(app.signIn(mail, kPassword));
        QVERIFY(
            QuickHarness::waitFor([&] { return app.ui.find(u"Navegación principal"_s); }, 15000));
        auto *bell = app.ui.require(u"Notificaciones"_s);
        QVERIFY(!bell->property("badge").toBool());
        // Arrivals are mirrored natively as they come in on the live channel: join it first.
        auto *centre = app.ui.root()->findChild<notifications::NotificationCentre *>();
        QVERIFY(centre);
        QVERIFY(QuickHarness::waitFor([&] { return centre->isLive(); }, 15000));

        // Nora works in another application: no window of this one has the focus.
        {
            // This window takes the focus and is then destroyed with the block, which should leave
            // the application with no focus window. Both waits are needed because the platform
            // reports focus changes asynchronously.
            QWindow elsewhere;
            elsewhere.resize(200, 100);
            elsewhere.show();
            elsewhere.requestActivate();
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), &elsewhere, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == nullptr, 10000);

        // Sent as Beto, with Nora's id in the mentions array besides her name in the text. The
        // returned id is needed for the route checked at the end.
        const QString message =
            as(beto, u"insert into public.messages (org_id, conversation_id, sender_id, body, "
                     "mentions) values ('%1', '%2', '%3', '@Nora Paz ¿revisas el pedido?', "
                     "array['%4']::uuid[]) returning id"_s.arg(org, channel, beto, nora));
        QVERIFY(!QUuid::fromString(message).isNull());
        const QString title = u"Beto Lagos te mencionó en #ventas"_s;
        // The wait also runs the event loop, which the service needs to receive Notify in this
        // same process. Once the size is 1, reading index 0 is valid.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.received.size(), 1, 15000);
        QCOMPARE(m_service.received.at(0).title, title);
        QCOMPARE(m_service.received.at(0).body, u"@Nora Paz ¿revisas el pedido?"_s);
        QVERIFY(QuickHarness::waitFor([&] { return bell->property("badge").toBool(); }, 10000));

        // Back in the app, the bell's item opens the message in its conversation.
        app.ui.window()->requestActivate();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), app.ui.window(), 10000);
        QVERIFY(app.ui.click(bell));
        QVERIFY(QuickHarness::waitFor([&] { return app.ui.find(title); }));
        // An item's own opacity stays 1 while an ancestor fades in, so the factors are multiplied
        // up the parent chain: a parent at 0.5 gives 0.5 and the click waits.
        QVERIFY(QuickHarness::waitFor([&] {
            qreal opacity = 1;
            for (QQuickItem *i = app.ui.find(title); i; i = i->parentItem())
                opacity *= i->opacity();
            return opacity > 0.99;
        }));
        QVERIFY(app.ui.click(title));
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return routerLocation(app.ui.rootItem()) ==
                       u"/chat/%1?m=%2"_s.arg(channel, message);
            },
            10000));
        QVERIFY(QuickHarness::waitFor([&] { return !bell->property("badge").toBool(); }, 10000));
        // Checked again at the end: opening the message must not have posted a second
        // notification.
        QCOMPARE(m_service.received.size(), 1);
    }
};

// Real windows and focus need a GUI application, so the guiless variant would not do here.
QTEST_MAIN(TestFrameMentions)
#include "tst_framementions.moc"
