// The screens before the workspace and the frame, driven by accessible names
// against the throwaway local backend; screenshots land under the build tree.
#include "frameapp.h"
#include "frame_test_plugins.h"
#include "theme.h"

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

class TestFrameUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    int m_apps = 0;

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

    void screenshots(App &app, const QString &name)
    {
        ui::Theme::instance()->setAppearance(u"light"_s);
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
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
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
        QVERIFY(signIn(*app, email, u"equivocada"_s));
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Correo o contraseña incorrectos."_s); }, 10000));

        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Contraseña"_s, kPassword));
        QVERIFY(app->ui.click(u"Iniciar sesión"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        QVERIFY(showsText(*app, u"Hola, Elena 👋"_s));
        screenshots(*app, u"onboarding"_s);

        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(6);
        QVERIFY(app->ui.typeText(u"Nombre comercial"_s, u"Café & Compañía "_s + tag));
        QCOMPARE(app->ui.find(u"Identificador"_s)->property("text").toString(), u"cafe-compania-"_s + tag);
        QVERIFY(app->ui.typeText(u"Razón social"_s, u"Café y Compañía Ltda."_s));
        QVERIFY(app->ui.click(u"Crear empresa"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        QTRY_COMPARE(app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
                     u"Café & Compañía "_s + tag);
        screenshots(*app, u"frame"_s);

        // The user menu offers the companies and registering another one.
        app->ui.click(u"Menú de usuario"_s);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"+ Registrar otra empresa"_s); }));
        screenshots(*app, u"usermenu"_s);
        app->ui.click(u"+ Registrar otra empresa"_s);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Nombre comercial"_s); }));
        QCOMPARE(app->ui.find(u"Atrás"_s)->isEnabled(), true);
    }

    void acceptInvitationByPastedLink()
    {
        const QString ownerEmail = testing::BackendEnv::uniqueEmail(u"owner"_s);
        const QString owner = m_env->createUser(ownerEmail, kPassword, u"Óscar Vidal"_s);
        const QString email = testing::BackendEnv::uniqueEmail(u"fabian"_s);
        QVERIFY(!m_env->createUser(email, kPassword, u"Fabián Lagos"_s).isEmpty());
        const QString slug = u"inv-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString token = m_env->sql(
            u"select set_config('request.jwt.claims', '{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
            "select public.create_organization('Vidal SpA', 'Vidal Diseño', '%2');"
            "select token from public.create_invitation((select id from public.organizations where slug = '%2'), '%3',"
            " (select id from public.roles where key = 'worker' and org_id = (select id from public.organizations where slug = '%2')));"_s
                .arg(owner, slug, email)).section(u'\n', -1);
        QVERIFY(!token.isEmpty());

        auto app = launch();
        QVERIFY(app);
        QVERIFY(signIn(*app, email, kPassword));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Invitaciones pendientes"_s); }, 5000));
        QVERIFY(app->ui.typeText(u"Código o enlace de invitación"_s,
                                 u"https://workspace.korvi.app/invitar?org=x&token="_s + token));
        QVERIFY(app->ui.click(u"Unirme con invitación"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        QTRY_COMPARE(app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
                     u"Vidal Diseño"_s);
    }

    void temporaryPasswordHoldsTheNewPasswordScreen()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"gloria"_s);
        QVERIFY(!m_env->createUser(email, kPassword, u"Gloria Paz"_s,
                                   QJsonObject{{u"must_change_password"_s, true}}).isEmpty());
        auto app = launch();
        QVERIFY(app);
        QVERIFY(signIn(*app, email, kPassword));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Guardar contraseña"_s); }, 10000));
        QVERIFY(showsText(*app, u"Tu cuenta tiene una contraseña temporal. Elige una propia para continuar."_s));
        screenshots(*app, u"newpassword"_s);
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"Corta1"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Al menos 10 caracteres."_s); }));
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"solominusculas"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor([&] { return showsText(*app, u"Incluye mayúsculas, minúsculas y números."_s); }));
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"NuevaClave2027"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
    }
};

QTEST_MAIN(TestFrameUi)
#include "tst_frameui.moc"
