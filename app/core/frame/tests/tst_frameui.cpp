// The screens before the workspace and the frame, driven by accessible names
// against the throwaway local backend; screenshots land under the build tree.
#include "frame_test_plugins.h"
#include "frameapp.h"
#include "theme.h"

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcoroqml.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {
const QString kPassword = u"Prueba-Segura-2027"_s;
using App = testing::FrameApp;
} // namespace

// The tests share one backend and one temporary folder, but each creates its own accounts under
// unique addresses and starts its own app, so none relies on rows or sessions that another left
// behind. Keep that when adding a test: the backend keeps its data between runs.
class TestFrameUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the folder of every launched app and is removed with the test object, after all the
    // tests have run.
    QTemporaryDir m_dir;
    // Raised before use, so the first launch gets the folder "1", the second "2", and no two apps
    // of a run share a path.
    int m_apps = 0;

    // Reports a failed load as null instead of checking it here: QVERIFY expands to a bare return,
    // which a function with a return value cannot use. Callers must therefore check the pointer
    // before using it.
    std::unique_ptr<App> launch()
    {
        auto app = std::make_unique<App>(*m_env, m_dir.filePath(QString::number(++m_apps)));
        if (!app->load())
            return nullptr;
        return app;
    }

    static bool signIn(App &app, const QString &email, const QString &password)
    {
        return app.signIn(email, password);
    }

    static bool showsText(App &app, const QString &text) { return app.showsText(text); }

    // Grabs the current screen in both themes, so "signin" gives "signin-light" and "signin-dark".
    // The theme is one shared instance, which is why the last step puts light back: the next step
    // and the next test start from it. The result of each grab is not checked here, so a failed
    // image does not fail the test.
    void screenshots(App &app, const QString &name)
    {
        ui::Theme::instance()->setAppearance(u"light"_s);
        // Gives the event loop time to repaint in the new colours before the image is taken.
        QTest::qWait(50);
        app.ui.grab(name + u"-light"_s);
        ui::Theme::instance()->setAppearance(u"dark"_s);
        QTest::qWait(50);
        app.ui.grab(name + u"-dark"_s);
        ui::Theme::instance()->setAppearance(u"light"_s);
    }

private slots:
    void initTestCase()
    {
        // The coroutine task type that QML receives from invokable methods has to be registered
        // before an app loads its screens.
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // Skipping in initTestCase skips the whole class, which is why the tests dereference m_env
        // without checking it again.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void wrongPasswordThenOnboardingCreatesCompany()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"elena"_s);
        QVERIFY(!m_env->createUser(email, kPassword, u"Elena Fuentes"_s).isEmpty());
        auto app = launch();
        QVERIFY(app);
        screenshots(*app, u"signin"_s);
        // This has to return true although the password is wrong: the result does not tell whether
        // the backend accepted the account. The rejection is seen only in the message awaited
        // next.
        QVERIFY(signIn(*app, email, u"equivocada"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return showsText(*app, u"Correo o contraseña incorrectos."_s); }, 10000));

        // The field is emptied first so that nothing of the rejected password can end up in the
        // second attempt.
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Contraseña"_s, kPassword));
        QVERIFY(app->ui.click(u"Iniciar sesión"_s));
        // The account belongs to no company yet, so a successful sign-in ends at onboarding,
        // recognised by its invitation field, and not in the frame.
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        QVERIFY(showsText(*app, u"Hola, Elena 👋"_s));
        screenshots(*app, u"onboarding"_s);

        // Six random hex digits keep the company name and its identifier unique across runs
        // against the same database.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(6);
        QVERIFY(app->ui.typeText(u"Nombre comercial"_s, u"Café & Compañía "_s + tag));
        // The identifier follows the trade name: with the tag 1a2b3c, "Café & Compañía 1a2b3c"
        // becomes "cafe-compania-1a2b3c", in lower case, without accents and with " & " reduced to
        // one hyphen. It is compared without waiting, so it must be up to date once the typing
        // returns.
        QCOMPARE(app->ui.find(u"Identificador"_s)->property("text").toString(),
                 u"cafe-compania-"_s + tag);
        QVERIFY(app->ui.typeText(u"Razón social"_s, u"Café y Compañía Ltda."_s));
        QVERIFY(app->ui.click(u"Crear empresa"_s));
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        // Polled, because the navigation showing does not by itself prove that the account already
        // carries the new company.
        QTRY_COMPARE(
            app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
            u"Café & Compañía "_s + tag);
        screenshots(*app, u"frame"_s);

        // The user menu offers the companies and registering another one.
        app->ui.click(u"Menú de usuario"_s);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"+ Registrar otra empresa"_s); }));
        screenshots(*app, u"usermenu"_s);
        app->ui.click(u"+ Registrar otra empresa"_s);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Nombre comercial"_s); }));
        // Someone who already has a company can leave the form again, so the back button must be
        // enabled.
        QCOMPARE(app->ui.find(u"Atrás"_s)->isEnabled(), true);
    }

    void acceptInvitationByPastedLink()
    {
        const QString ownerEmail = testing::BackendEnv::uniqueEmail(u"owner"_s);
        const QString owner = m_env->createUser(ownerEmail, kPassword, u"Óscar Vidal"_s);
        const QString email = testing::BackendEnv::uniqueEmail(u"fabian"_s);
        QVERIFY(!m_env->createUser(email, kPassword, u"Fabián Lagos"_s).isEmpty());
        const QString slug = u"inv-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
        // The three statements run in one session: the claims are set with false as the last
        // argument, which keeps them beyond their own transaction, so the company and the
        // invitation are created as the owner. Each select prints a line, and the last one is the
        // token.
        const QString token =
            m_env
                ->sql(
                    u"select set_config('request.jwt.claims', "
                    u"'{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
                    "select public.create_organization('Vidal SpA', 'Vidal Diseño', '%2');"
                    "select token from public.create_invitation((select id from "
                    "public.organizations where slug = '%2'), '%3',"
                    " (select id from public.roles where key = 'worker' and org_id = (select id from public.organizations where slug = '%2')));"_s
                        .arg(owner, slug, email))
                .section(u'\n', -1);
        QVERIFY(!token.isEmpty());

        auto app = launch();
        QVERIFY(app);
        QVERIFY(signIn(*app, email, kPassword));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        // The invitation was issued for this address, so it is also listed as pending; the test
        // still joins through the pasted link.
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Invitaciones pendientes"_s); },
                                      5000));
        // The org parameter is just "x", so the company joined can only come from the token. The
        // trade name compared at the end proves that it was the right one.
        QVERIFY(app->ui.typeText(u"Código o enlace de invitación"_s,
                                 u"https://workspace.korvi.app/invitar?org=x&token="_s + token));
        QVERIFY(app->ui.click(u"Unirme con invitación"_s));
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        QTRY_COMPARE(
            app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
            u"Vidal Diseño"_s);
    }

    // The "Más" entries follow the role in each company, the user menu lists both companies,
    // and a suspended company shows only its notice on every route.
    void sectionsFollowTheRoleOfEachCompany()
    {
        // One user gets two roles: owner of the company created under her own claims, worker in
        // the one created by the second account.
        const QString email = testing::BackendEnv::uniqueEmail(u"ines"_s);
        const QString user = m_env->createUser(email, kPassword, u"Inés Carrasco"_s);
        const QString ownerId = m_env->createUser(testing::BackendEnv::uniqueEmail(u"otro"_s),
                                                  kPassword, u"Otro Dueño"_s);
        QVERIFY(!user.isEmpty() && !ownerId.isEmpty());
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString own = u"propia-"_s + tag, other = u"ajena-"_s + tag;
        const QString claims =
            u"select set_config('request.jwt.claims', '{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"_s;
        // Here arg() on the second literal binds before the plus, so the two %1 are filled
        // separately: the user id in the claims, the slug in the call.
        QVERIFY(
            !m_env
                 ->sql(claims.arg(user) +
                       u"select public.create_organization('Carrasco SpA', 'Aaa Carrasco', '%1');"_s
                           .arg(own))
                 .isEmpty());
        QVERIFY(
            !m_env
                 ->sql(claims.arg(ownerId) +
                       u"select public.create_organization('Ajena SpA', 'Zzz Ajena', '%1');"_s.arg(
                           other))
                 .isEmpty());
        // Adds the worker membership and stores the user's own company as the last one used, so
        // the sign-in below opens there. Both must be in place before the app starts.
        m_env->sql(u"insert into public.memberships (org_id, user_id, role_id) "
                   "select o.id, '%1', r.id from public.organizations o join public.roles r "
                   "on r.org_id = o.id and r.key = 'worker' where o.slug = '%2';"
                   "update public.profiles set last_org_id = (select id from public.organizations "
                   "where slug = '%3') where id = '%1';"_s.arg(user, other, own));

        auto app = launch();
        QVERIFY(app);
        QVERIFY(signIn(*app, email, kPassword));
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        for (const QString &label : {u"Actividad"_s, u"Chat"_s, u"Equipos"_s, u"Calendario"_s,
                                     u"Reuniones"_s, u"Archivos"_s})
            QVERIFY2(app->ui.find(label), qPrintable(label));

        // Owner of the first company: the administration entry shows once the keys arrive.
        QTRY_VERIFY_WITH_TIMEOUT(app->account.permsReady(), 10000);
        QVERIFY(app->ui.click(u"Más"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Administración"_s); }, 5000));
        QVERIFY(app->ui.find(u"Organización"_s) && app->ui.find(u"Mi perfil"_s));
        // Owning a company does not make the user a platform administrator, so this entry must be
        // missing even with the owner's permissions loaded.
        QVERIFY(!app->ui.find(u"Superadmin KORVI"_s));
        screenshots(*app, u"frame-more"_s);
        QVERIFY(app->ui.click(u"Administración"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Secciones de administración"_s) != nullptr; }, 10000));

        // The user menu lists both companies by trade name; the worker company hides the entry.
        QVERIFY(QuickHarness::waitFor([&] { return !app->ui.find(u"Organización"_s); }));
        QVERIFY(app->ui.click(u"Menú de usuario"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Zzz Ajena"_s); }, 5000));
        QVERIFY(app->ui.find(u"Aaa Carrasco"_s));
        QVERIFY(app->ui.click(u"Zzz Ajena"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
            u"Zzz Ajena"_s, 10000);
        // The permissions have to be ready for the second company too; otherwise the missing
        // administration entry checked below could merely mean that they had not arrived.
        QTRY_VERIFY_WITH_TIMEOUT(app->account.permsReady(), 10000);
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        // Waits until a single item answers to this name, so the next menu is opened only after
        // the switch has left no duplicate behind.
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.findAll(u"Menú de usuario"_s).size() == 1; }));
        QVERIFY(app->ui.click(u"Más"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Organización"_s); }, 5000));
        // Checked only after another entry of the same menu has shown, so its absence comes from
        // the role and not from a menu that is still opening.
        QVERIFY(!app->ui.find(u"Administración"_s));

        // Primary modifier + 4 opens the calendar screen by its table URL; "[" goes back.
        app->ui.pressKey(Qt::Key_Escape);
        QVERIFY(QuickHarness::waitFor([&] { return !app->ui.find(u"Organización"_s); }));
        QVERIFY(app->ui.click(u"Chat"_s));
        // The chat's panes reach the main area's rounded corner, which stays drawn over them:
        // just inside the corner the frame's own colour shows, in both sizes and themes.
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Nuevo mensaje"_s); }, 10000));
        // Two sizes in two themes give four images, named like "frame-chat-light-1440".
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            app->ui.window()->resize(size);
            for (const QString &appearance : {u"light"_s, u"dark"_s}) {
                ui::Theme::instance()->setAppearance(appearance);
                QTest::qWait(80);
                const QString name = u"frame-chat-%1-%2"_s.arg(appearance).arg(size.width());
                QVERIFY(app->ui.grab(name));
                QQuickItem *nav = app->ui.find(u"Navegación principal"_s);
                QVERIFY(nav);
                const QImage shot = app->ui.grabImage();
                // The point lies one unit right of the navigation's edge and one below its top.
                // Scene coordinates are logical while the image holds device pixels, hence the
                // scaling: with a navigation 200 wide at the origin and a ratio of 2, (201, 1) is
                // read at pixel (402, 2).
                const QPointF corner = nav->mapToScene(QPointF(nav->width() + 1, 1));
                const qreal dpr = shot.devicePixelRatio();
                QCOMPARE(QColor(shot.pixel((corner * dpr).toPoint())),
                         ui::Theme::instance()->chrome());
            }
        }
        // Leaves the loop's last size and the dark theme, so the remaining steps run in a known
        // state.
        app->ui.window()->resize(1280, 800);
        ui::Theme::instance()->setAppearance(u"light"_s);
        // The calendar is the fourth of the six labels checked above. On macOS, Qt maps this
        // modifier to the Command key.
        app->ui.pressKey(Qt::Key_4, Qt::ControlModifier);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Calendarios"_s); }, 10000));
        screenshots(*app, u"frame-calendar"_s);
        // Seven is one past those six labels: the shortcut must do nothing and leave the calendar
        // in place.
        app->ui.pressKey(Qt::Key_7, Qt::ControlModifier);
        QVERIFY(app->ui.find(u"Calendarios"_s));
        app->ui.pressKey(Qt::Key_BracketLeft, Qt::ControlModifier);
        QVERIFY(QuickHarness::waitFor([&] { return !app->ui.find(u"Calendarios"_s); }));

        // A suspended company: only the notice with its reason.
        m_env->sql(u"update public.organizations set status = 'suspended', suspended_reason = "
                   "'Pago pendiente' where slug = '%1';"_s.arg(other));
        // The status was changed directly in the database, so the account is asked to read it
        // again.
        app->account.refresh();
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Pago pendiente"_s); }, 10000));
        QVERIFY(showsText(*app, u"Esta empresa está suspendida"_s));
        screenshots(*app, u"frame-suspended"_s);
    }

    void temporaryPasswordHoldsTheNewPasswordScreen()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"gloria"_s);
        // The extra flag marks the password as temporary, which must bring up the new password
        // screen where onboarding would otherwise follow.
        QVERIFY(!m_env
                     ->createUser(email, kPassword, u"Gloria Paz"_s,
                                  QJsonObject{{u"must_change_password"_s, true}})
                     .isEmpty());
        auto app = launch();
        QVERIFY(app);
        QVERIFY(signIn(*app, email, kPassword));
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Guardar contraseña"_s); }, 10000));
        QVERIFY(showsText(
            *app, u"Tu cuenta tiene una contraseña temporal. Elige una propia para continuar."_s));
        screenshots(*app, u"newpassword"_s);
        // Six characters with upper case, lower case and a digit, so only the length rule can
        // reject it.
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"Corta1"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(
            QuickHarness::waitFor([&] { return showsText(*app, u"Al menos 10 caracteres."_s); }));
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        // Fourteen lower-case letters: long enough, so this time the rule on mixed characters has
        // to answer.
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"solominusculas"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return showsText(*app, u"Incluye mayúsculas, minúsculas y números."_s); }));
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        // Satisfies both rules. With the password replaced, the account, which has no company,
        // moves on to onboarding.
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"NuevaClave2027"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
    }
};

QTEST_MAIN(TestFrameUi)
#include "tst_frameui.moc"
