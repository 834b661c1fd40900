// "Mi perfil" on screen against the throwaway backend: the form opens with the stored values and
// saves them, the password card shows the rule and the mismatch under the form, and the sessions
// card marks this device, keeps "Cerrar las demás" off with one sign-in and closes the others
// after the confirm dialog. Screenshots land under the build tree.
#include "../../org/tests/peoplefixture.h"
#include "profilepage.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include "profile_test_plugins.h"

#include <QImage>
#include <QTemporaryDir>
#include <qcoro/qcoroqml.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// The slots run in the order they are declared and share one account, one client and one loaded
// page. formOpensAndSaves() needs the values stored by initTestCase(), and closeOtherSessions()
// counts on a single sign-in before it adds its own.
class TestProfileUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the clients' session files and the test photo. Members are destroyed in reverse order,
    // so the folder outlives the client and the UI declared below it.
    QTemporaryDir m_dir;
    QString m_user, m_email;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;

    // Looked up through the harness's properties on each call. Nothing here checks for null, so
    // the QML must have been loaded before.
    profile::ProfilePage *page() const
    {
        auto *screen = m_ui->root()->property("screen").value<QObject *>();
        return screen->property("page").value<profile::ProfilePage *>();
    }
    // An item that exists but is hidden counts as not shown. Being scrolled out of view does not
    // matter, because isVisible() does not look at clipping.
    bool shows(const QString &name) const
    {
        QQuickItem *item = m_ui->find(name);
        return item && item->isVisible();
    }
    // The page scrolled to its end, where the password alert and the sessions are.
    void scrollToEnd()
    {
        // Climbs from the title to the nearest Flickable around it. Content of 1500 in a height of
        // 900 scrolls to 600; content shorter than the view gives a negative difference, which
        // max() turns into 0.
        for (QQuickItem *p = m_ui->find(u"Mi perfil"_s); p; p = p->parentItem()) {
            if (p->inherits("QQuickFlickable")) {
                p->setProperty("contentY",
                               std::max(0.0, p->property("contentHeight").toReal() - p->height()));
                return;
            }
        }
    }
    void screenshots(const QString &name, bool atEnd = false)
    {
        // Takes four pictures per call, two sizes in two appearances, with names such as
        // profile-open-light-1440.
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            m_ui->window()->resize(size);
            m_ui->rootItem()->setSize(size);
            // Scrolling comes after the resize because the end position depends on the new height.
            if (atEnd)
                scrollToEnd();
            for (const QString &appearance : {u"light"_s, u"dark"_s}) {
                ui::Theme::instance()->setAppearance(appearance);
                // Lets the event loop run so that the new appearance is drawn before the grab.
                QTest::qWait(80);
                QVERIFY(m_ui->grab(u"profile-"_s + name + u'-' + appearance + u'-' +
                                   QString::number(size.width())));
            }
        }
        // Puts the appearance and size back, so the next test clicks in the same layout it would
        // have had without screenshots.
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui->window()->resize(QSize(1440, 900));
        m_ui->rootItem()->setSize(QSize(1440, 900));
    }

private slots:
    void initTestCase()
    {
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // A skip in initTestCase() skips the test functions as well, so they can use m_env without
        // checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_email = testing::BackendEnv::uniqueEmail(u"tomas"_s);
        m_user = m_env->createUser(m_email, testing::kPassword, u"Tomás Rivas"_s);
        const QString org = testing::createOrg(*m_env, m_user, u"Ferretería Norte"_s);
        // Both statements take the user id from the same '%1'. formOpensAndSaves() compares the
        // page with these values.
        m_env->sql(
            u"update public.profiles set timezone = 'America/Santiago', "
            u"status_text = 'En bodega' where id = '%1'; "
            u"insert into public.profile_private (id, phone) values ('%1', '+56 9 8888 7777')"_s
                .arg(m_user));
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"tomas.json"_s));
        QVERIFY(testing::signIn(*m_client, m_email));
        Q_UNUSED(org);
        // The provider keeps a pointer into m_client, which is already signed in. It is set before
        // the QML loads so that the page finds this account from the start.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/profile-tests/ProfileHarness.qml"_s)));
    }

    void cleanupTestCase()
    {
        // Takes things down in the reverse order of the setup: first the UI that uses the account,
        // then the global pointer, and last the client that owns the account.
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void formOpensAndSaves()
    {
        // Sessions and phone are awaited separately, since one being there does not prove the
        // other has arrived. The plain comparisons below depend on both waits.
        QVERIFY(m_ui->waitFor([&] { return page()->sessionsLoaded(); }, 15000));
        QVERIFY(m_ui->waitFor([&] { return page()->phone() == u"+56 9 8888 7777"_s; }, 10000));
        QVERIFY(shows(u"Mi perfil"_s));
        QVERIFY(shows(u"Teléfono laboral en Ferretería Norte"_s));
        QVERIFY(shows(u"Mostrar teléfono laboral en el directorio"_s));
        QCOMPARE(page()->fullName(), u"Tomás Rivas"_s);
        QCOMPARE(page()->status(), u"En bodega"_s);
        QCOMPARE(page()->timezone(), u"America/Santiago"_s);
        QVERIFY(m_ui->find(m_email));

        // A photo, shown through its signed URL.
        QImage photo(QSize(900, 600), QImage::Format_RGB32);
        photo.fill(QColor(200, 120, 60));
        const QString photoPath = m_dir.filePath(u"tomas.jpg"_s);
        QVERIFY(photo.save(photoPath, "JPEG"));
        // runPhoto() answers with a map; a missing "error" entry reads as an empty string, which
        // means success. The URL is awaited afterwards on its own.
        QCOMPARE(QCoro::waitFor(page()->runPhoto(photoPath)).value(u"error"_s).toString(),
                 QString());
        QVERIFY(m_ui->waitFor([&] { return !page()->avatarUrl().isEmpty(); }, 10000));

        // One sign-in: it is this one, and there are no others to close.
        QCOMPARE(page()->sessions().size(), 1);
        QVERIFY(shows(u"Esta sesión"_s));
        QVERIFY(!m_ui->find(u"Cerrar las demás"_s)->isEnabled());
        screenshots(u"open"_s);

        QQuickItem *status = m_ui->require(u"Estado"_s);
        // Clears "En bodega" first, because the database check expects the new text alone.
        status->setProperty("text", QString());
        QVERIFY(m_ui->typeText(status, u"De vacaciones"_s));
        QVERIFY(m_ui->click(u"Mostrar teléfono laboral en el directorio"_s));
        QVERIFY(m_ui->typeText(u"Teléfono laboral en Ferretería Norte"_s, u"+56 2 2345 6789"_s));
        QVERIFY(m_ui->click(u"Guardar cambios"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Perfil actualizado"_s) != nullptr; }, 10000));
        // The three values live in three tables, so one joined string shows that every part of the
        // form was saved. In SQL a null in any part would make the whole string null and fail the
        // comparison.
        QCOMPARE(m_env->sql(u"select p.status_text || '|' || m.show_phone || '|' || c.work_phone "
                            u"from public.profiles p join public.memberships m on m.user_id = p.id "
                            u"join public.member_contacts c on c.membership_id = m.id "
                            u"where p.id = '%1'"_s.arg(m_user)),
                 u"De vacaciones|true|+56 2 2345 6789"_s);
    }

    void passwordErrorsUnderTheForm()
    {
        QVERIFY(!m_ui->find(u"Cambiar"_s)->isEnabled());
        // Five characters and an empty confirmation: the length rule is the one reported, and
        // filling this field is enough to enable the button.
        QVERIFY(m_ui->typeText(u"Nueva contraseña"_s, u"corta"_s));
        QVERIFY(m_ui->click(u"Cambiar"_s));
        QVERIFY(m_ui->waitFor([&] { return shows(u"Al menos 10 caracteres."_s); }));
        m_ui->require(u"Nueva contraseña"_s)->setProperty("text", QString());
        // This password meets the length and character rules, so the differing last digit is the
        // only problem left.
        QVERIFY(m_ui->typeText(u"Nueva contraseña"_s, u"Ferreteria2027"_s));
        QVERIFY(m_ui->typeText(u"Confirmar"_s, u"Ferreteria2028"_s));
        QVERIFY(m_ui->click(u"Cambiar"_s));
        QVERIFY(m_ui->waitFor([&] { return shows(u"Las contraseñas no coinciden."_s); }));
        screenshots(u"password-error"_s, true);
    }

    void closeOtherSessions()
    {
        // A separate session file makes this a second sign-in of the same user, not a reuse of the
        // first.
        testing::Client laptop(*m_env, m_dir.filePath(u"laptop.json"_s));
        QVERIFY(testing::signIn(laptop, m_email));
        page()->reloadSessions();
        QVERIFY(m_ui->waitFor([&] { return page()->sessions().size() == 2; }, 10000));
        QVERIFY(m_ui->find(u"Cerrar las demás"_s)->isEnabled());
        screenshots(u"two-sessions"_s, true);
        // This click only opens the dialog; the sessions are closed by its own button below.
        QVERIFY(m_ui->click(u"Cerrar las demás"_s));
        QVERIFY(m_ui->waitFor([&] { return shows(u"Cerrar otras sesiones"_s); }));
        QVERIFY(m_ui->click(u"Cerrar sesiones"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Sesiones cerradas"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->waitFor([&] { return page()->sessions().size() == 1; }, 10000));
        // The list shrinking shows only what the page believes. The laptop's refused refresh
        // proves that the backend really ended its session.
        QVERIFY(!QCoro::waitFor(laptop.backend.auth()->refreshSession()).ok());
    }
};

QTEST_MAIN(TestProfileUi)
#include "tst_profileui.moc"
