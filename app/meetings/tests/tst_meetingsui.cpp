// The meetings screens against the throwaway backend, driven by accessible names: "Reunión
// ahora" into the lobby, a join that cannot reach the meeting service ending on the timeout
// screen, "Salir", the list, the details with cancel, and joining by code. Screenshots of
// each screen land under the build tree.
#include "../../org/tests/peoplefixture.h"
#include "callroom.h"
#include "callvideobridge.h"
#include "guestlinks.h"
#include "guestrules.h"
#include "meetingroom.h"
#include "meetingslist.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

// Drives the QML screens in a window through QuickHarness and checks each result on screen, in the
// router's path or in the database. The imports below pull in the QML modules' plugins, which a
// statically linked program needs to find them. One backend, one signed-in client and one window
// serve the whole run, and the slots run in the order they are declared, so a slot can start on
// the screen the previous one left. The last two replace the root item, so slots that need the
// full harness must stay before them. KORVI_EXPECT_NO_CORE and KORVI_TEST_HOST_ADDR decide which
// slots run and which are skipped.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MeetingsPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

class TestMeetingsUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Declared before the client, so the directory with its file is destroyed after it.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto;
    std::unique_ptr<testing::Client> m_client;
    // The one window of the run. Its content changes with load and loadData, so items found
    // earlier must not be kept across those calls.
    std::unique_ptr<QuickHarness> m_ui;

    // Reads the router from the current root item each time, because loadData puts a new root in
    // place. The result is null when the root has no router property, as in the guests panel's
    // scene.
    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }

    // Saves the current screen in light and dark and, if small is set, also at 1024 × 680. It goes
    // back to light and 1440 × 900 at the end, since the next steps expect that state. A failed
    // QVERIFY in here marks the test as failed but returns from this helper only, so the calling
    // slot goes on.
    void screenshots(const QString &name, bool small = true)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            // Gives the window time to repaint with the new colours before it is grabbed.
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"meetings-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
        if (small) {
            m_ui->window()->resize(1024, 680);
            QTest::qWait(120);
            QVERIFY(m_ui->grab(u"meetings-"_s + name + u"-1024"_s));
            m_ui->window()->resize(1440, 900);
            QTest::qWait(60);
        }
    }

    // The first button with that name: an open dialog's comes before the page's, and its
    // title carries the same words.
    bool clickButton(const QString &name)
    {
        // Texts can share a button's accessible name but have no variant property; asking for a
        // property that is not there gives an invalid value, and the item is passed over.
        for (QQuickItem *item : m_ui->findAll(name))
            if (item->property("variant").isValid())
                return m_ui->click(item);
        return false;
    }

private slots:
    void initTestCase()
    {
        // Done before any QML is loaded, so the types are known when the screens first need them.
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // Skipping here skips the whole run, so the slots below use m_env without checking it
        // again.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        // Only Ana gets a client for the whole run. Beto exists as a member, and the slots that
        // need him signed in make their own.
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, anaMail));
        // Set before the harness loads, so the screens start with Ana's session.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/meetings-tests/MeetingsHarness.qml"_s)));
        // The new organization has no meetings yet, so the empty text shows that the list has
        // loaded and gives the later slots a known start.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"No hay reuniones próximas"_s); }, 10000));
        screenshots(u"list-empty"_s, false);
    }

    void cleanupTestCase()
    {
        // The window goes first because its screens use the session; then the provider lets go of
        // the account, and only then is the client that owns it destroyed.
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void startNowLobbyTimeoutLeaveListDetailsCancel()
    {
        if (qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("run without the meeting service's core");
        QVERIFY(m_ui->click(u"Reunión ahora"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path().endsWith(u"/sala"_s); }, 10000));
        // The path is /reuniones/<id>/sala. It starts with a slash, so the first piece is empty
        // and the id is piece 2.
        const QString id = router()->path().split(u'/').at(2);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Unirme ahora"_s); }, 10000));
        QVERIFY(m_ui->find(u"Reunión instantánea"_s));
        // The lobby counts the host among those it lists.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Participantes (1)"_s); }, 10000));
        // The connection check shows this text while it runs. Waiting for it to go keeps the
        // screenshots from catching the lobby half ready.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Comprobando conexión…"_s) == nullptr; },
                              15000));
        QTest::qWait(200);
        screenshots(u"lobby"_s);
        // The microphone switch is saved at once.
        QVERIFY(m_ui->click(u"Silenciar micrófono"_s));
        // The button is named after what a click would do, so its name changes once the microphone
        // is off.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Activar micrófono"_s); }));
        QVERIFY(m_ui->find(u"Micrófono silenciado"_s));

        // Nothing listens where the grant points: the watchdog's screen.
        QVERIFY(m_ui->click(u"Unirme ahora"_s));
        // The limit has to be longer than the watchdog's own delay, or the test would give up
        // before the screen appears.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"No se pudo conectar a la llamada"_s); },
                              40000));
        screenshots(u"timeout"_s);
        QVERIFY(m_ui->click(u"Salir"_s));
        // Leaving from the failed call goes to the list, not back to the lobby.
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/reuniones"_s; }));

        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Reunión instantánea"_s); }, 10000));
        // Being able to join is part of the starting state; the same name must be gone once the
        // meeting is cancelled.
        QVERIFY(m_ui->find(u"Unirse"_s));
        QVERIFY(m_ui->find(u"Copiar enlace"_s));
        screenshots(u"list"_s);

        QVERIFY(m_ui->click(u"Reunión instantánea"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Participantes (1)"_s); }, 10000));
        QVERIFY(m_ui->find(u"Ana Díaz (tú)"_s));
        QVERIFY(m_ui->find(u"Invitar"_s));
        screenshots(u"details"_s);

        QVERIFY(m_ui->click(u"Cancelar reunión"_s));
        // Three items carry this name once the dialog is open: the page's button, the dialog's
        // title and the dialog's button. Fewer mean that it is not there yet.
        QVERIFY(m_ui->waitFor([&] { return m_ui->findAll(u"Cancelar reunión"_s).size() >= 3; }));
        // Lets the dialog settle before it is photographed and clicked.
        QTest::qWait(150);
        screenshots(u"cancel-confirm"_s, false);
        // Goes through clickButton because the title has the same name and a click on it would
        // confirm nothing.
        QVERIFY(clickButton(u"Cancelar reunión"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cancelada"_s); }, 10000));
        // The label alone could come from the screen's own state, so the stored status is checked
        // too.
        QCOMPARE(m_env->sql(u"select status from public.meetings where id = '%1'"_s.arg(id)),
                 u"cancelled"_s);
        QVERIFY(!m_ui->find(u"Unirse"_s));

        QVERIFY(m_ui->click(u"← Reuniones"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"No hay reuniones próximas"_s); }, 10000));
        // A cancelled meeting leaves the upcoming tab, which is empty again, and is found under
        // the past ones.
        QVERIFY(m_ui->click(u"Anteriores"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Reunión instantánea"_s); }));
        screenshots(u"past"_s, false);
        // Puts the list back on its first tab for the slots that follow.
        QVERIFY(m_ui->click(u"Próximas"_s));
    }

    void callsUnavailable()
    {
        // The reverse of the condition in the other slots: this one needs the call library to be
        // missing.
        if (!qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("only where the core is missing");
        // Inserted straight into the table, since the buttons that start or join a call are not
        // what is tested here.
        const QString id = m_env->sql(u"insert into public.meetings (org_id, title, host_id) "
                                      u"values ('%1', 'Sin núcleo', '%2') "
                                      u"returning id"_s.arg(m_org, m_ana));
        // Opens the room by its path, as a link to it would, so the screen has to handle the
        // missing component by itself.
        router()->navigate(u"/reuniones/"_s + id + u"/sala"_s);
        const QString text = u"Las videollamadas no están disponibles en este equipo: falta el "
                             u"componente de llamadas de KORVI. Reinstala la aplicación o únete "
                             u"desde otro equipo."_s;
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(text); }, 10000));
        // Without the component there must be no way to try joining.
        QVERIFY(!m_ui->find(u"Unirme ahora"_s));
        screenshots(u"no-core"_s, false);
        QVERIFY(m_ui->click(u"Volver a reuniones"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/reuniones"_s; }));
    }

    // Inside a network namespace with a meeting service (tests/room-e2e.sh): lobby, the call
    // with a second person whose camera sends a known colour, and "Salir".
    void callShowsTheOtherPersonAndLeaves()
    {
        if (qEnvironmentVariable("KORVI_TEST_HOST_ADDR").isEmpty())
            QSKIP("needs the meeting service in a namespace (tests/room-e2e.sh)");
        const QString id = testing::sqlAs(
            *m_env, m_ana, u"select public.create_meeting('%1', 'Llamada de prueba')"_s.arg(m_org));
        testing::sqlAs(
            *m_env, m_ana,
            u"select public.invite_to_meeting('%1', array['%2']::uuid[])"_s.arg(id, m_beto));
        // Beto takes part through a controller with no screen of its own, in the same process and
        // event loop as Ana's window.
        testing::Client beto(*m_env, m_dir.filePath(u"beto.json"_s));
        // His address is read back from the database because initTestCase kept only his id.
        QVERIFY(testing::signIn(
            beto, m_env->sql(u"select email from auth.users where id = '%1'"_s.arg(m_beto))));
        meetings::MeetingRoomController other(&beto.account);
        other.setMeetingId(id);
        QTRY_COMPARE_WITH_TIMEOUT(other.screen(), u"lobby"_s, 10000);
        other.join({{u"audio"_s, false}, {u"video"_s, false}});
        // He has to be in the call before Ana enters, so that his video can be published and is
        // there for her to receive.
        QTRY_COMPARE_WITH_TIMEOUT(other.screen(), u"call"_s, 30000);
        meetings::CallRoom::VideoPublishOptions video;
        video.size = QSize(640, 360);
        // Without simulcast a single size is sent, so the frames must arrive at exactly 640 × 360,
        // which is checked below.
        video.simulcast = false;
        QVERIFY(other.room()->publishVideo(video));
        QImage orange(640, 360, QImage::Format_RGBA8888);
        // One flat colour, so a single pixel is enough to recognise the picture later.
        orange.fill(QColor(240, 120, 20));
        QTimer feed;
        qint64 ts = 0;
        connect(&feed, &QTimer::timeout, this, [&] {
            // The room can be gone when the timer fires. The timestamp moves forward by 33333 with
            // each frame pushed, so no two frames share one.
            if (other.room())
                other.room()->pushVideoFrame(meetings::TrackSource::Camera, orange, ts += 33333);
        });
        // The timer needs the event loop, which keeps turning during the waits below; that is what
        // keeps the frames coming.
        feed.start(33);

        router()->navigate(u"/reuniones/"_s + id + u"/sala"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Unirme ahora"_s); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Comprobando conexión…"_s) == nullptr; },
                              15000));
        // Ana joins through the screen itself, unlike Beto, so the whole path from the lobby
        // button to the call is covered.
        QVERIFY(m_ui->click(u"Unirme ahora"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Salir"_s); }, 30000));
        const bool seen = m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s); }, 15000);
        // Saves a picture of the screen before the check below ends the slot, because afterwards
        // there would be nothing left to look at. The later slots do the same.
        if (!seen)
            m_ui->grab(u"meetings-in-call-missing"_s);
        QVERIFY(seen);
        // Beto's picture arrives through the I420 bridge, at the size he sends.
        auto betoFrames = [&] {
            // Looked up again on each try, since the tile can be replaced while the call settles.
            // Asking for more than 5 frames shows that the video keeps running instead of stopping
            // after the first picture.
            QQuickItem *tile = m_ui->find(u"Beto Lagos"_s);
            return tile && tile->property("frames").toInt() > 5 &&
                   tile->property("frameSize").toSize() == QSize(640, 360);
        };
        const bool framesSeen = m_ui->waitFor(betoFrames, 20000);
        QVERIFY(framesSeen);
        // And it is drawn where a renderer exists (the software one draws no video).
        if (qEnvironmentVariable("QT_QUICK_BACKEND") != u"software"_s) {
            QVERIFY(m_ui->waitFor(
                [&] {
                    QQuickItem *tile = m_ui->find(u"Beto Lagos"_s);
                    // A fresh grab on each try, because the frame may not be drawn yet when the
                    // counters have already moved.
                    const QImage shot = m_ui->window()->grabWindow();
                    // The centre of the tile, first in its own coordinates and then in those of
                    // the window.
                    const QPointF c =
                        tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
                    // The grabbed image is in device pixels while the scene is not: at a ratio of
                    // 2, the point (700, 400) is read at (1400, 800).
                    const QColor px = shot.pixelColor(int(c.x() * shot.devicePixelRatio()),
                                                      int(c.y() * shot.devicePixelRatio()));
                    // The picture has been through video compression and a colour conversion, so
                    // 240, 120, 20 comes back only roughly. The margins still tell orange from the
                    // dark or grey of an empty tile.
                    return qAbs(px.red() - 240) < 40 && qAbs(px.green() - 120) < 40 &&
                           px.blue() < 70;
                },
                10000));
        }
        screenshots(u"in-call"_s);
        QCOMPARE(m_env->sql(u"select status from public.meetings where id = '%1'"_s.arg(id)),
                 u"live"_s);

        // Listens on Beto's side, before Ana leaves, to see that the others are told.
        QSignalSpy otherToasts(&other, &meetings::MeetingRoomController::toast);
        QVERIFY(m_ui->click(u"Salir"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/reuniones"_s; }, 10000));
        // Retried because the news travels through the service. Other toasts may come in between,
        // so the whole list is searched.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(otherToasts.begin(), otherToasts.end(),
                                             [](const QList<QVariant> &a) {
                                                 return a.at(0).toString() == u"Ana Díaz salió"_s;
                                             }),
                                 15000);
        // Leaving reported the session's end.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select left_at is not null from public.meeting_participants "
                       u"where meeting_id = '%1' and user_id = '%2'"_s.arg(id, m_ana)),
            u"t"_s, 10000);
        // Stopped while the room, the image and the counter that its handler uses still exist.
        feed.stop();
    }

    void joinByCode()
    {
        if (qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("run without the meeting service's core");
        // Beto is the host, so Ana has no part in the meeting until she enters the code. The
        // insert names no code; the database fills it in and returns it.
        const QString code = m_env->sql(
            u"insert into public.meetings (org_id, title, host_id) values ('%1', 'Diseño', '%2') "
            u"returning invite_code"_s.arg(m_org, m_beto));
        QVERIFY(!code.isEmpty());
        QVERIFY(m_ui->click(u"Unirse con código"_s));
        const QString field = u"Código o enlace korvi://reunion?codigo=…"_s;
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(field); }));
        // One character short of 20, so the dialog has to refuse it without leaving the page.
        QVERIFY(m_ui->typeText(field, code.left(19)));
        // Enter submits.
        m_ui->pressKey(Qt::Key_Return);
        const bool refused = m_ui->waitFor([&] {
            return m_ui->find(u"El código tiene 20 caracteres (o pega el enlace completo)."_s);
        });
        // As with the tile above, the picture is taken before the failing check ends the slot.
        if (!refused)
            m_ui->grab(u"meetings-code-missing"_s);
        QVERIFY(refused);
        screenshots(u"code-dialog"_s, false);

        // Sets the whole text at once, replacing the short code still in the field. The link with
        // its code in capitals checks that the dialog accepts both, as parseJoinCode does.
        m_ui->find(field)->setProperty("text", u"korvi://reunion?codigo="_s + code.toUpper());
        QVERIFY(m_ui->click(u"Unirme"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path().endsWith(u"/sala"_s); }, 10000));
        const QString id = router()->path().split(u'/').at(2);
        // The stored code is compared in its original case, so the capitals must have been changed
        // back on the way.
        QCOMPARE(m_env->sql(u"select invite_code from public.meetings where id = '%1'"_s.arg(id)),
                 code);
        // Joining by code makes her an ordinary participant; the meeting keeps Beto as its host.
        QCOMPARE(m_env->sql(u"select role from public.meeting_participants where meeting_id = '%1' "
                            u"and user_id = '%2'"_s.arg(id, m_ana)),
                 u"participant"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Diseño"_s); }, 10000));
    }

    // The guest-link panel of the details: generate, a guest asking (as the join page does),
    // admit, lock, remove, renew, disable; and copyInviteLink for a host and for a member.
    void guestLinkPanel()
    {
        if (qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("run without the meeting service's core");
        // Created as Ana, so she is the host, and the panel gives her the buttons to make and
        // manage the link.
        const QString id = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_meeting('%1', 'Revisión con clientes')"_s.arg(m_org));
        // Opens the details page and not the room: this panel is the one for managing guests
        // outside the call.
        router()->navigate(u"/reuniones/"_s + id);
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Generar enlace para invitados"_s); }, 10000));
        // This choice comes before the link exists; its value is seen in require_approval below.
        QVERIFY(m_ui->find(u"Admitir a cada invitado (sala de espera)"_s));
        screenshots(u"guests-none"_s, false);
        QVERIFY(m_ui->click(u"Generar enlace para invitados"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Enlace para invitados listo"_s); }, 10000));
        const bool shown =
            m_ui->waitFor([&] { return m_ui->find(u"Bloquear nuevos ingresos"_s); }, 10000);
        if (!shown)
            m_ui->grab(u"meetings-guests-link-missing"_s);
        QVERIFY(shown);
        // A condition reused in the queries below. It picks the meeting's link that is not
        // revoked, so after a renewal the same text finds the new one.
        const QString link = u"meeting_id = '%1' and revoked_at is null"_s.arg(id);
        // In order: the waiting room is on, no address is asked for, entry is open, and more than
        // 11 hours are left. A lower limit is used for the last one because the exact time depends
        // on when the link was made.
        QCOMPARE(m_env->sql(u"select require_approval, require_email, locked, expires_at > now() + "
                            u"interval '11 hours' from public.meeting_guest_links where "_s +
                            link),
                 u"t|f|f|t"_s);
        QString token = m_env->sql(u"select token from public.meeting_guest_links where "_s + link);
        // The panel shows the full web address, so finding it proves that the screen has the same
        // token as the database.
        QVERIFY(m_ui->find(meetings::webJoinLink(meetings::webHost(), token)));
        // The setting boxes show the link's row.
        const auto boxChecked = [&](const QString &label) {
            // Gives false for a missing box as well as for an unticked one, so the negative check
            // below first makes sure that the box exists.
            QQuickItem *box = m_ui->find(label);
            return box && box->property("checked").toBool();
        };
        QVERIFY(boxChecked(u"Sala de espera: admitir a cada invitado"_s));
        QVERIFY(m_ui->find(u"Pedir correo electrónico"_s));
        QVERIFY(!boxChecked(u"Pedir correo electrónico"_s));

        // A guest asks from the join page; the panel learns it through the channel and shows
        // the address they gave under their name.
        const QString guest = m_env->sql(
            u"select r->>'guest_id' from public.guest_request_entry('%1', 'Gina Externa', "
            u"'gina@externa.test') r"_s.arg(token));
        // The request was made in the database, outside the app, so nothing on this screen asked
        // for a reload.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Sala de espera (1)"_s); }, 15000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"gina@externa.test"_s); }, 5000));
        screenshots(u"guests-waiting"_s);
        QVERIFY(m_ui->click(u"Admitir"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Gina Externa puede entrar"_s); }, 10000));
        // The button to remove her appears only after admission, which shows that the row itself
        // was updated, not just the message.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Expulsar a Gina Externa"_s); }, 10000));
        QVERIFY(m_ui->find(u"Admitido"_s));
        QCOMPARE(
            m_env->sql(u"select status from public.meeting_guests where id = '%1'"_s.arg(guest)),
            u"admitted"_s);

        // A setting asks the backend; the box shows what comes back.
        QVERIFY(m_ui->click(u"Bloquear nuevos ingresos"_s));
        // The database is checked before the box, so a tick drawn on its own would not be enough
        // to pass.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select locked from public.meeting_guest_links where "_s + link), u"t"_s,
            10000);
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Bloquear nuevos ingresos"_s)->property("checked").toBool(); },
            10000));

        // copyInviteLink: the host gets the web link, a member the app link.
        meetings::MeetingActions::runCopyInviteLink(id, u"0123456789abcdef0123"_s);
        // The copy finishes after the call returns, so the clipboard is read until it matches. The
        // token is still the first one: a link with hours left is reused.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  meetings::webJoinLink(meetings::webHost(), token), 10000);
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(
                    u"Enlace copiado: abre la reunión en el navegador, sin instalar nada"_s);
            },
            10000));
        // A link that ends within the minute is not shared: a new one replaces it.
        m_env->sql(u"update public.meeting_guest_links set expires_at = now() + interval '30 "
                   u"seconds' where "_s +
                   link);
        // With 30 seconds left the link no longer counts as reusable, the same case as in the
        // guest-link rules.
        meetings::MeetingActions::runCopyInviteLink(id, u"0123456789abcdef0123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_env->sql(u"select token from public.meeting_guest_links where "_s + link) != token,
            10000);
        const QString renewed =
            m_env->sql(u"select token from public.meeting_guest_links where "_s + link);
        // The clipboard must have the new address too, or the person would share a link that no
        // longer works.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  meetings::webJoinLink(meetings::webHost(), renewed), 10000);
        // The replaced link stays in the table and is marked as revoked.
        QCOMPARE(m_env->sql(u"select revoked_at is not null from public.meeting_guest_links "
                            u"where token = '%1'"_s.arg(token)),
                 u"t"_s);
        // From here on this is the link in force, so the renewal further down is compared with it
        // and not with the first one.
        token = renewed;
        testing::sqlAs(
            *m_env, m_ana,
            u"select public.invite_to_meeting('%1', array['%2']::uuid[])"_s.arg(id, m_beto));
        // A file of its own, apart from the one used in the call slot, so no earlier session of
        // Beto's is picked up.
        testing::Client beto(*m_env, m_dir.filePath(u"beto-guests.json"_s));
        QVERIFY(testing::signIn(
            beto, m_env->sql(u"select email from auth.users where id = '%1'"_s.arg(m_beto))));
        // copyInviteLink acts for the account set here, so changing it is enough to run the
        // member's case in the same window.
        account::SessionProvider::setInstance(&beto.account);
        meetings::MeetingActions::runCopyInviteLink(id, u"0123456789abcdef0123"_s);
        // Beto cannot manage guest links, so he gets the app link, built from the code passed in.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  u"korvi://reunion?codigo=0123456789abcdef0123"_s, 10000);
        // Ana's account goes back before the steps that need a host. It also keeps the provider
        // from pointing at Beto's account, which is destroyed when the slot ends.
        account::SessionProvider::setInstance(&m_client->account);
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Copiado el enlace para la app de KORVI. El enlace web para "
                                  u"externos lo comparte quien organiza."_s);
            },
            10000));

        // Removing asks first.
        QVERIFY(m_ui->click(u"Expulsar a Gina Externa"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Expulsar invitado"_s); }));
        QTest::qWait(150);
        screenshots(u"guests-remove-confirm"_s, false);
        // Picks the button in the dialog; the guest must still be there until this second click.
        QVERIFY(clickButton(u"Expulsar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Gina Externa fue expulsado"_s); }, 10000));
        QCOMPARE(
            m_env->sql(u"select status from public.meeting_guests where id = '%1'"_s.arg(guest)),
            u"removed"_s);
        // The guest stays in the list with the new status instead of disappearing.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Expulsado"_s); }, 10000));

        // Renewing asks first and replaces the token; disabling leaves no link.
        QVERIFY(m_ui->click(u"Enlace nuevo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Generar un enlace nuevo"_s); }));
        QVERIFY(clickButton(u"Generar nuevo"_s));
        // The confirmation returns before the backend has answered, so the token is read until it
        // differs.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_env->sql(u"select token from public.meeting_guest_links where "_s + link) != token,
            10000);
        QVERIFY(m_ui->click(u"Desactivar enlace"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Desactivar el enlace"_s); }));
        QVERIFY(clickButton(u"Desactivar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Enlace desactivado"_s); }, 10000));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Generar enlace para invitados"_s); }, 10000));
        // Counts the links not revoked, so 0 holds even though the earlier ones are still stored.
        QCOMPARE(m_env->sql(u"select count(*) from public.meeting_guest_links where "_s + link),
                 u"0"_s);
    }

    // The call's guests panel: one "quiere entrar" toast per waiting guest however often the
    // list reloads, the waiting count for the badge, admitting; dark style. Replaces the screen.
    void callGuestsPanel()
    {
        if (qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("run without the meeting service's core");
        const QString id = testing::sqlAs(
            *m_env, m_ana, u"select public.create_meeting('%1', 'En llamada')"_s.arg(m_org));
        // The link is made straight in the database, because generating it from the screen is
        // covered by the slot above.
        const QString token = testing::sqlAs(
            *m_env, m_ana, u"select token from public.create_guest_link('%1')"_s.arg(id));
        // The scene has just the panel, set up as the call would do it, with an alias so that the
        // test can read its properties. The %1 in the text is filled with the meeting's id, so the
        // id must be known before loading.
        QVERIFY(m_ui->loadData(QStringLiteral(R"(
import QtQuick
import Korvi.Ui
import Korvi.Meetings
Item {
    width: 420; height: 700
    property alias panel: panel
    Rectangle { anchors.fill: parent; color: Theme.chrome }
    GuestsCallPanel { id: panel; x: 16; y: 16; width: 388; active: true; meetingId: "%1"; meetingTitle: "En llamada" }
    DialogHost {}
}
)")
                                   .arg(id)
                                   .toUtf8()));
        // The lock box shows up once the link has loaded. The guest asks after that, so the panel
        // has to learn of the request while it is already open.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Bloquear nuevos ingresos"_s); }, 10000));
        m_env->sql(u"select public.guest_request_entry('%1', 'Rita Remota', null)"_s.arg(token));
        const QString toast = u"Rita Remota (invitado externo) quiere entrar"_s;
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(toast); }, 15000));
        QObject *panel = m_ui->root()->property("panel").value<QObject *>();
        // The number comes from the panel's own property, which the call uses for its badge, so it
        // is tested without the badge.
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("waitingCount").toInt(), 1, 10000);
        // The object that loads the guests lives inside the panel. It is taken from there so that
        // the test can force reloads at chosen moments.
        auto *links = panel->findChild<meetings::GuestLinks *>();
        QVERIFY(links);
        QSignalSpy reloaded(links, &meetings::GuestLinks::changed);
        // Two reloads, one after the other (a second one at once would supersede the first).
        links->reload();
        // Waits for the first reload to report back before asking for the second, so that both
        // really run to the end.
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.size() >= 1, 10000);
        links->reload();
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.size() >= 2, 10000);
        // A second message for the same guest would make this 2, since findAll returns every item
        // with that text.
        QCOMPARE(m_ui->findAll(toast).size(), 1);
        QVERIFY(m_ui->grab(u"meetings-call-guests-panel"_s));
        QVERIFY(m_ui->click(u"Admitir"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(
                u"select status from public.meeting_guests where display_name = 'Rita Remota'"_s),
            u"admitted"_s, 10000);
        // An admitted guest no longer waits, so the count must fall without a reload from the
        // test.
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("waitingCount").toInt(), 0, 10000);

        // A guest who closed the page while waiting goes quiet: past the backend's limit they
        // count as gone, and the next reload drops them from the list and the badge.
        m_env->sql(u"select public.guest_request_entry('%1', 'Tito Tardío', null)"_s.arg(token));
        // Waits until the panel has counted the new guest, so the drop to 0 below cannot be the
        // value left from before.
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("waitingCount").toInt(), 1, 15000);
        m_env->sql(
            u"update public.meeting_guest_secrets s set seen_at = now() - interval '10 minutes' "
            u"from public.meeting_guests g where g.id = s.guest_id "
            u"and g.display_name = 'Tito Tardío'"_s);
        // The change above only moves the time of the last sign of life; the panel finds out when
        // it reads the list again.
        links->reload();
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("waitingCount").toInt(), 0, 15000);
        // The status was changed in the database too, so the guest is not merely hidden by the
        // panel.
        QCOMPARE(m_env->sql(u"select status from public.meeting_guests "
                            u"where display_name = 'Tito Tardío'"_s),
                 u"left"_s);
    }

    // Last: it replaces the screen with Home's card.
    void upcomingCard()
    {
        if (qEnvironmentVariableIsSet("KORVI_EXPECT_NO_CORE"))
            QSKIP("run without the meeting service's core");
        // The times are worked out by the database from its own clock, so the meeting is an hour
        // ahead whenever the test runs.
        m_env->sql(
            u"insert into public.meetings (org_id, title, host_id, scheduled_start, scheduled_end) "
            u"values ('%1', 'Planificación', '%2', now() + interval '1 hour', now() + interval '2 hours')"_s
                .arg(m_org, m_ana));
        // The scene brings its own router and exposes it, so router() keeps working with this
        // root. There are no pages here: a click on the card can be seen only in the path.
        QVERIFY(m_ui->loadData(R"(
import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Meetings
Item {
    width: 520; height: 420
    property alias router: router
    Router { id: router }
    PeopleRoster {}
    Rectangle { anchors.fill: parent; color: Theme.bg }
    UpcomingMeetingsCard { x: 20; y: 20; width: 480; router: router }
    DialogHost {}
}
)"));
        // The card loads its meetings after it is created, so the title is waited for before the
        // fixed texts are checked.
        const bool listed = m_ui->waitFor([&] { return m_ui->find(u"Planificación"_s); }, 10000);
        if (!listed)
            m_ui->grab(u"meetings-home-card-missing"_s);
        QVERIFY(listed);
        QVERIFY(m_ui->find(u"Próximas reuniones"_s));
        QVERIFY(m_ui->find(u"Ver calendario"_s));
        screenshots(u"home-card"_s, false);
        QVERIFY(m_ui->click(u"Unirse"_s));
        // The card goes straight to the room, skipping the details page.
        QVERIFY(m_ui->waitFor([&] { return router()->path().endsWith(u"/sala"_s); }));
    }
};

QTEST_MAIN(TestMeetingsUi)
#include "tst_meetingsui.moc"
