// The call screen with three people, inside a network namespace with a backend and korvi-meet
// of its own (app/meetings/tests/room-e2e.sh): Ana in the UI, hosting; Beto and Carla as rooms
// of their own through the real token function, sending known colours (Beto also a tone from a
// sound server this test starts). Tiles, names, the speaking ring, the panels, the chat, the
// shortcuts, and the host muting and removing someone. Screenshots land under the build tree.
#include "../../../org/tests/peoplefixture.h"
#include "callroom.h"
#include "meetingroom.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"
#if defined(KORVI_HAVE_XCB_CAPTURE)
#include "../engine/tests/xvfbdisplay.h"
#endif

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MeetingsPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

// A person in the call outside the UI: their own account, room controller and camera colour.
struct Peer
{
    testing::Client client;
    meetings::MeetingRoomController room;
    QImage picture{640, 360, QImage::Format_RGBA8888};
    QTimer feed;
    qint64 ts = 0;

    Peer(const testing::BackendEnv &env, const QString &file, QColor colour)
        : client(env, file), room(&client.account)
    {
        picture.fill(colour);
        QObject::connect(&feed, &QTimer::timeout, &room, [this] {
            if (room.room())
                room.room()->pushVideoFrame(meetings::TrackSource::Camera, picture, ts += 50000);
        });
    }

    bool join(const QString &meetingId, bool microphone)
    {
        room.setMeetingId(meetingId);
        if (!QTest::qWaitFor([&] { return room.screen() == u"lobby"_s; }, 10000))
            return false;
        room.join({{u"audio"_s, microphone}, {u"video"_s, false}});
        if (!QTest::qWaitFor([&] { return room.screen() == u"call"_s; }, 30000))
            return false;
        meetings::CallRoom::VideoPublishOptions video;
        video.size = QSize(640, 360);
        video.simulcast = false;
        if (!room.room()->publishVideo(video))
            return false;
        feed.start(50);
        return true;
    }
};

} // namespace

class TestCallScreenUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QProcess m_pulse;
    bool m_havePulse = false;
    QString m_org, m_ana, m_beto, m_carla;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;
#if defined(KORVI_HAVE_XCB_CAPTURE)
    std::unique_ptr<meetings::testing::XvfbDisplay> m_x;
#else
    std::nullptr_t m_x = nullptr;
#endif

    // Ana shares the display's screen: the menu, a mode, the picker; the others receive it,
    // and the shortcut stops it, then opens the menu again.
    void shareMyScreen(Peer &other)
    {
        const auto anaShares = [&] {
            for (const auto &p : other.room.room()->remoteParticipants()) {
                if (p.name == u"Ana Díaz"_s)
                    return p.publication(meetings::TrackSource::ScreenShare) != nullptr;
            }
            return false;
        };
        QVERIFY(m_ui->click(u"Compartir pantalla"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Texto y documentos"_s); }));
        QVERIFY(m_ui->find(u"Video y movimiento"_s));
        QVERIFY(m_ui->find(
            u"Este sistema no permite compartir el audio del equipo; sólo se comparte la imagen."_s));
        screenshots(u"share-menu"_s);
        QVERIFY(m_ui->click(u"Video y movimiento"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Compartir Pantalla completa"_s); }));
        QVERIFY(!m_ui->find(u"Texto y documentos"_s));
        screenshots(u"share-picker"_s);
        // Closing the picker shares nothing, silently.
        QVERIFY(m_ui->click(u"Cancelar"_s));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Compartir Pantalla completa"_s); }));
        QVERIFY(!m_ui->find(u"Dejar de compartir"_s));
        QVERIFY(!m_ui->find(u"Se canceló o no se permitió compartir la pantalla."_s));
        QVERIFY(!m_ui->find(
            u"La grabación de pantalla está en uso por otra aplicación o no responde."_s));

        QVERIFY(m_ui->click(u"Compartir pantalla"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Texto y documentos"_s); }));
        QVERIFY(m_ui->click(u"Texto y documentos"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Compartir Pantalla completa"_s); }));
        QVERIFY(m_ui->click(u"Compartir Pantalla completa"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Dejar de compartir"_s); }, 10000));
        QVERIFY(m_ui->find(u"Cambiar lo que compartes"_s));
        QVERIFY(m_ui->waitFor(anaShares, 15000));
        // My own screen is the placeholder, never my screen.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Pantalla de Ana Díaz"_s); }, 10000));
        screenshots(u"sharing"_s);

        m_ui->pressKey(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Compartir pantalla"_s); }, 5000));
        QVERIFY(m_ui->waitFor([&] { return !anaShares(); }, 15000));
        m_ui->pressKey(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Texto y documentos"_s); }, 5000));
        m_ui->pressKey(Qt::Key_Escape);
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Texto y documentos"_s); }, 5000));
    }

    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            QTest::qWait(80);
            // A grab can come back empty while the window is being resized: try again.
            QVERIFY(m_ui->waitFor([&] { return m_ui->grab(u"call-"_s + name + u'-' + appearance); },
                                  5000));
            m_ui->window()->resize(1024, 680);
            QTest::qWait(150);
            QVERIFY(m_ui->waitFor(
                [&] { return m_ui->grab(u"call-"_s + name + u"-1024-"_s + appearance); }, 5000));
            m_ui->window()->resize(1440, 900);
            QTest::qWait(80);
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
    }

    QQuickItem *tile(const QString &name) const
    {
        return m_ui->find(name);
    }

    // A sound server of our own with a silent output and a tone for microphones; it must run
    // before the core opens its audio devices (with the first call of the process).
    bool startPulse()
    {
        if (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty())
            return false;
        const QString socket = m_dir.filePath(u"pulse.sock"_s);
        QFile script(m_dir.filePath(u"call.pa"_s));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(u"load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                     "load-module module-null-sink sink_name=korvi_null\n"
                     "load-module module-sine-source source_name=korvi_tone frequency=440\n"
                     "set-default-source korvi_tone\nset-default-sink korvi_null\n"_s.arg(socket)
                         .toUtf8());
        script.close();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_dir.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
        m_pulse.setProcessEnvironment(env);
        m_pulse.setProcessChannelMode(QProcess::MergedChannels);
        m_pulse.start(u"pulseaudio"_s,
                      {u"-n"_s, u"-F"_s, script.fileName(), u"--daemonize=no"_s,
                       u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s, u"--log-level=error"_s});
        if (!m_pulse.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(socket) && m_pulse.state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            m_pulse.waitForReadyRead(50);
        if (!QFile::exists(socket))
            return false;
        qputenv("PULSE_SERVER", (u"unix:"_s + socket).toUtf8());
        return true;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("KORVI_TEST_HOST_ADDR").isEmpty())
            QSKIP("runs inside meet/tests/netns-run.sh (app/meetings/tests/room-e2e.sh)");
        // Three people encoding and decoding video beside the screen and the meeting service:
        // on two cores the pictures stall for tens of seconds (measured), which says nothing
        // about the screen. The two-person call tests cover the media path there.
        if (QThread::idealThreadCount() < 4)
            QSKIP("needs at least 4 processors for three video peers");
        QCoro::Qml::registerTypes();
        m_havePulse = startPulse();
#if defined(KORVI_HAVE_XCB_CAPTURE)
        // A display to share (the window itself stays offscreen), before the room reads it.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        if (!QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
            m_x = std::make_unique<meetings::testing::XvfbDisplay>();
            QVERIFY(m_x->start(QSize(1280, 720)));
            m_x->paintRoot(meetings::testing::quadrants(QSize(1280, 720)));
        }
#endif
        QVERIFY(meetings::MeetingRoomController::callsAvailable());
        m_env = testing::BackendEnv::load();
        QVERIFY(m_env);
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        m_carla = m_env->createUser(testing::BackendEnv::uniqueEmail(u"carla"_s),
                                    testing::kPassword, u"Carla Pinto"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        testing::addMember(*m_env, m_org, m_carla, u"worker"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, anaMail));
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/callscreen-tests/CallHarness.qml"_s)));
    }

    void cleanupTestCase()
    {
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
        if (m_pulse.state() != QProcess::NotRunning) {
            m_pulse.terminate();
            m_pulse.waitForFinished(3000);
        }
    }

    void threePeopleInTheCall()
    {
        const QString id = testing::sqlAs(
            *m_env, m_ana, u"select public.create_meeting('%1', 'Revisión semanal')"_s.arg(m_org));
        testing::sqlAs(*m_env, m_ana,
                       u"select public.invite_to_meeting('%1', array['%2','%3']::uuid[])"_s.arg(
                           id, m_beto, m_carla));
        const auto mail = [&](const QString &user) {
            return m_env->sql(u"select email from auth.users where id = '%1'"_s.arg(user));
        };
        Peer beto(*m_env, m_dir.filePath(u"beto.json"_s), QColor(240, 120, 20));
        Peer carla(*m_env, m_dir.filePath(u"carla.json"_s), QColor(30, 90, 230));
        QVERIFY(testing::signIn(beto.client, mail(m_beto)));
        QVERIFY(testing::signIn(carla.client, mail(m_carla)));
        QVERIFY(beto.join(id, m_havePulse));
        QVERIFY(carla.join(id, false));

        // Ana joins from the lobby with her microphone off.
        m_ui->root()->setProperty("meetingId", id);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Unirme ahora"_s); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Comprobando conexión…"_s) == nullptr; },
                              15000));
        if (m_ui->find(u"Silenciar micrófono"_s))
            QVERIFY(m_ui->click(u"Silenciar micrófono"_s));
        if (m_ui->find(u"Apagar cámara"_s))
            QVERIFY(m_ui->click(u"Apagar cámara"_s));
        QVERIFY(m_ui->click(u"Unirme ahora"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"3 en la llamada"_s); }, 30000));

        // A tile per person, with the names; both pictures arrive at the size sent.
        QVERIFY(m_ui->waitFor([&] { return tile(u"Ana Díaz (tú)"_s); }, 10000));
        const auto frames = [&](const QString &name) {
            QQuickItem *t = tile(name);
            return t && t->property("frames").toInt() > 5;
        };
        QVERIFY(m_ui->waitFor([&] { return frames(u"Beto Lagos"_s) && frames(u"Carla Pinto"_s); },
                              30000));
        // The publishers' own congestion control starts their layer small and raises it to the
        // size sent as its estimate grows (about 30 s on this network).
        const auto fullSize = [&](const QString &name) {
            QQuickItem *t = tile(name);
            return t && t->property("frameSize").toSize() == QSize(640, 360);
        };
        const auto sizeOf = [&](const QString &name) {
            const QSize z = tile(name)->property("frameSize").toSize();
            return u"%1x%2"_s.arg(z.width()).arg(z.height());
        };
        QVERIFY2(
            m_ui->waitFor([&] { return fullSize(u"Beto Lagos"_s) && fullSize(u"Carla Pinto"_s); },
                          90000),
            qPrintable(sizeOf(u"Beto Lagos"_s) + u" / "_s + sizeOf(u"Carla Pinto"_s)));
        // Three tiles of one size.
        const QQuickItem *b = tile(u"Beto Lagos"_s), *c = tile(u"Carla Pinto"_s),
                         *a = tile(u"Ana Díaz (tú)"_s);
        QCOMPARE(b->size(), c->size());
        QCOMPARE(a->size(), b->size());
        QVERIFY(b->width() / b->height() > 1.7 && b->width() / b->height() < 1.8);
        // Two rows in this stage: two tiles side by side, one under them.
        QVERIFY(qAbs(a->y() - b->y()) < 1 || qAbs(b->y() - c->y()) < 1 ||
                qAbs(a->y() - c->y()) < 1);
        QVERIFY(!(qAbs(a->y() - b->y()) < 1 && qAbs(b->y() - c->y()) < 1));
        // Muted and off: the floating button, and my microphone control says so.
        const QString muted = u"Estás silenciado · Ctrl⇧A para hablar"_s;
        QVERIFY(m_ui->find(muted));
        QVERIFY(m_ui->find(u"Activar micrófono"_s));
        QVERIFY(m_ui->find(m_x ? u"Compartir pantalla"_s
                               : u"Compartir pantalla (no disponible en este sistema)"_s));

        // Beto's tone makes him the speaker: his tile gets the ring.
        if (m_havePulse) {
            QVERIFY(m_ui->waitFor(
                [&] { return tile(u"Beto Lagos"_s)->property("speaking").toBool(); }, 20000));
            QVERIFY(!tile(u"Carla Pinto"_s)->property("speaking").toBool());
        }
        screenshots(u"gallery"_s);

        // Speaker view puts the speaker (or the first other person) large with a strip.
        QVERIFY(m_ui->click(u"Cambiar a vista de orador"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cambiar a vista de galería"_s); }));
        QVERIFY(m_ui->waitFor([&] { return tile(u"Beto Lagos"_s)->width() > 600; }, 5000));
        QCOMPARE(tile(u"Carla Pinto"_s)->width(), 208.0);
        screenshots(u"speaker"_s);
        // Pinning Carla overrides the speaker.
        QQuickItem *carlaTile = tile(u"Carla Pinto"_s);
        // The pin button shows on hover.
        QTest::mouseMove(m_ui->window(),
                         carlaTile->mapToScene(QPointF(carlaTile->width() / 2, 20)).toPoint());
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Fijar a Carla Pinto"_s); }, 5000));
        QVERIFY(m_ui->click(u"Fijar a Carla Pinto"_s));
        QVERIFY(m_ui->waitFor([&] { return carlaTile->width() > 600; }, 5000));
        QVERIFY(m_ui->click(u"Dejar de fijar"_s));
        QVERIFY(m_ui->click(u"Cambiar a vista de galería"_s));

        // Carla shares her screen: it takes the focus even in the gallery, the header says so,
        // and its picture comes through the screen's own track.
        meetings::CallRoom::VideoPublishOptions share;
        share.source = meetings::TrackSource::ScreenShare;
        share.size = QSize(1280, 720);
        share.simulcast = false;
        QVERIFY(carla.room.room()->publishVideo(share));
        QImage screenPicture(1280, 720, QImage::Format_RGBA8888);
        screenPicture.fill(QColor(20, 160, 90));
        qint64 screenTs = 0;
        QTimer screenFeed;
        connect(&screenFeed, &QTimer::timeout, this, [&] {
            if (carla.room.room())
                carla.room.room()->pushVideoFrame(meetings::TrackSource::ScreenShare, screenPicture,
                                                  screenTs += 100000);
        });
        screenFeed.start(100);
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Carla Pinto está presentando"_s); }, 15000));
        // A busy encoder may send the picture scaled down (it keeps the shape).
        QVERIFY(m_ui->waitFor(
            [&] {
                QQuickItem *t = tile(u"Pantalla de Carla Pinto"_s);
                const QSize frame = t ? t->property("frameSize").toSize() : QSize();
                return t && t->width() > 600 && t->property("frames").toInt() > 3 &&
                       frame.width() >= 320 && frame.width() * 9 == frame.height() * 16;
            },
            30000));
        QCOMPARE(tile(u"Carla Pinto"_s)->width(), 208.0);
        screenshots(u"presenting"_s);
        screenFeed.stop();
        QVERIFY(carla.room.room()->unpublishVideo(meetings::TrackSource::ScreenShare));
        QVERIFY(
            m_ui->waitFor([&] { return !m_ui->find(u"Carla Pinto está presentando"_s); }, 15000));
        QVERIFY(m_ui->waitFor([&] { return tile(u"Carla Pinto"_s)->width() > 208; }, 10000));

        if (m_x)
            shareMyScreen(beto);

        // The shortcut turns the microphone on and off again.
        m_ui->pressKey(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Silenciar micrófono"_s); }, 5000));
        QVERIFY(!m_ui->find(muted));
        m_ui->pressKey(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(muted); }, 5000));

        // Chat: two messages from Carla while the people panel is open count on the badge.
        QVERIFY(m_ui->click(u"Participantes"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Participantes (3)"_s); }));
        // Each other person's volume: 0 to 1 in steps of 0.05, from the current level (1), and
        // a step reaches Ana's playback of that person; nobody has a slider for Ana herself.
        QQuickItem *volume = m_ui->find(u"Volumen de Beto Lagos"_s);
        QVERIFY(volume);
        QVERIFY(m_ui->find(u"Volumen de Carla Pinto"_s));
        QVERIFY(!m_ui->find(u"Volumen de Ana Díaz"_s));
        QCOMPARE(volume->property("from").toDouble(), 0.0);
        QCOMPARE(volume->property("to").toDouble(), 1.0);
        QCOMPARE(volume->property("stepSize").toDouble(), 0.05);
        QCOMPARE(volume->property("value").toDouble(), 1.0);
        auto *controller = m_ui->root()->findChild<meetings::MeetingRoomController *>();
        QVERIFY(controller);
        QCOMPARE(controller->participantVolume(m_beto), 1.0);
        volume->forceActiveFocus();
        for (int i = 0; i < 3; ++i)
            m_ui->pressKey(Qt::Key_Left);
        QTRY_COMPARE_WITH_TIMEOUT(controller->participantVolume(m_beto), 0.85, 5000);
        QCOMPARE(volume->property("value").toDouble(), 0.85);
        QCOMPARE(controller->participantVolume(m_carla), 1.0);
        // Up to the top and no further.
        for (int i = 0; i < 5; ++i)
            m_ui->pressKey(Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(controller->participantVolume(m_beto), 1.0, 5000);
        QCOMPARE(volume->property("value").toDouble(), 1.0);
        QVERIFY(m_ui->find(u"Anfitrión"_s));
        QVERIFY(!carla.room.room()->sendChat(u"   "_s));
        QVERIFY(carla.room.room()->sendChat(u"  ¿Me ven bien?  "_s));
        QVERIFY(carla.room.room()->sendChat(u"Comparto en un minuto"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"2"_s); }, 15000));
        screenshots(u"people"_s);
        QVERIFY(m_ui->click(u"Chat"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"¿Me ven bien?"_s); }, 5000));
        QVERIFY(m_ui->find(u"Comparto en un minuto"_s));
        QVERIFY(m_ui->typeText(u"Mensaje de la reunión"_s, u"  Sí, perfecto  "_s));
        m_ui->pressKey(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(carla.room.room()->chat().messages().begin(),
                                             carla.room.room()->chat().messages().end(),
                                             [&](const meetings::CallChatMessage &m) {
                                                 return m.message == u"Sí, perfecto"_s &&
                                                        m.from == m_ana;
                                             }),
                                 15000);
        screenshots(u"chat"_s);
        // Carla understands the text stream: the message reached her once.
        QTest::qWait(300);
        QCOMPARE(std::count_if(carla.room.room()->chat().messages().begin(),
                               carla.room.room()->chat().messages().end(),
                               [&](const meetings::CallChatMessage &m) { return m.from == m_ana; }),
                 1);

        // The quality panel, from the real statistics.
        QVERIFY(m_ui->click(u"Calidad de la llamada"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Recibes"_s); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"640×360"_s); }, 10000));
        // The second sample has rates: pictures arrive at some frames per second.
        QVERIFY(m_ui->waitFor(
            [&] {
                for (int fps = 5; fps <= 30; ++fps) {
                    if (m_ui->find(QString::number(fps) + u" fps"_s))
                        return true;
                }
                return false;
            },
            15000));
        screenshots(u"quality"_s);
        // "Copiar diagnóstico": the sample as JSON on the clipboard.
        QVERIFY(m_ui->click(u"Copiar diagnóstico"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Diagnóstico copiado"_s); }, 5000));
        const auto diagnostics =
            QJsonDocument::fromJson(QGuiApplication::clipboard()->text().toUtf8()).object();
        QCOMPARE(diagnostics.value(u"app"_s).toString(), u"KORVI"_s);
        QVERIFY(diagnostics.value(u"recv"_s).toArray().size() >= 2);
        QVERIFY(!diagnostics.value(u"agente"_s).toString().isEmpty());
        // The toast sits over the stage: not over the control bar nor the open panel, whose
        // controls stay reachable while it shows (the next click is one of them).
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            m_ui->window()->resize(size);
            QVERIFY(m_ui->waitFor(
                [&] {
                    QQuickItem *toast = m_ui->find(u"Diagnóstico copiado"_s);
                    if (!toast)
                        return false;
                    const QRectF t =
                        toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
                    for (const QString &control : {u"Chat"_s, u"Participantes"_s, u"Cerrar panel"_s,
                                                   u"Copiar diagnóstico"_s, u"Salir"_s}) {
                        QQuickItem *c = m_ui->find(control);
                        if (!c ||
                            t.intersects(c->mapRectToScene(QRectF(0, 0, c->width(), c->height()))))
                            return false;
                    }
                    return true;
                },
                3000));
        }
        m_ui->window()->resize(1440, 900);
        QVERIFY(m_ui->waitFor([&] { return m_ui->grab(u"call-toast-light"_s); }, 3000));

        // Host actions: Beto's microphone, then Carla out of the call.
        if (m_havePulse) {
            QVERIFY(m_ui->click(u"Participantes"_s));
            QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Silenciar a Beto Lagos"_s); }, 10000));
            QVERIFY(m_ui->click(u"Silenciar a Beto Lagos"_s));
            QTRY_VERIFY_WITH_TIMEOUT(!beto.room.microphoneOn(), 15000);
            QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Silenciar a Beto Lagos"_s); }, 10000));
        } else {
            QVERIFY(m_ui->click(u"Participantes"_s));
        }
        QSignalSpy carlaLeft(&carla.room, &meetings::MeetingRoomController::leaveRequested);
        QVERIFY(m_ui->click(u"Quitar a Carla Pinto"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Quitar de la llamada"_s); }));
        bool confirmed = false;
        for (QQuickItem *item : m_ui->findAll(u"Quitar"_s)) {
            if (item->property("variant").isValid()) {
                confirmed = m_ui->click(item);
                break;
            }
        }
        QVERIFY(confirmed);
        QTRY_COMPARE_WITH_TIMEOUT(carlaLeft.count(), 1, 15000);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"2 en la llamada"_s); }, 15000));

        // A guest asks to come in while the guests panel is closed: the host's toast admits.
        const QString token = testing::sqlAs(
            *m_env, m_ana, u"select token from public.create_guest_link('%1')"_s.arg(id));
        m_env->sql(u"select public.guest_request_entry('%1', 'Gina Externa', null)"_s.arg(token));
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Gina Externa (invitado externo) quiere entrar"_s); }, 15000));
        QVERIFY(m_ui->click(u"Admitir"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(
                u"select status from public.meeting_guests where display_name = 'Gina Externa'"_s),
            u"admitted"_s, 10000);
        beto.feed.stop();
        carla.feed.stop();
        QVERIFY(m_ui->click(u"Salir"_s));
    }
};

QTEST_MAIN(TestCallScreenUi)
#include "tst_callscreen_ui.moc"
