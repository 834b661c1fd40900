// Flows that cross the screens: password recovery through the outbox mail and its deep link,
// and registering another company whose identifier is already taken.
#include "deeplinks.h"
#include "frame_test_plugins.h"
#include "frameapp.h"

#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcoroqml.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;
using App = testing::FrameApp;

namespace {

const QString kPassword = u"Prueba-Segura-2027"_s;

// The gateway's data directory (its outbox), from the same env file as the rest.
QString dataDir()
{
    QFile f(qEnvironmentVariable("KORVI_TEST_ENV"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("KORVI_DATA_DIR="))
            return QString::fromUtf8(line.mid(15)).trimmed();
    }
    return {};
}

// The verify link of the newest recovery mail sent to `email`.
QString recoveryLink(const QString &email)
{
    QDir outbox(dataDir() + u"/outbox"_s);
    const auto mails = outbox.entryList({u"*"_s + email + u".eml"_s}, QDir::Files, QDir::Name);
    if (mails.isEmpty())
        return {};
    QFile f(outbox.filePath(mails.last()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto m = QRegularExpression(u"https?://\\S+/auth/v1/verify\\?\\S+"_s)
                       .match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured() : QString();
}

// What the browser does with the mail's link: the auth service answers with a redirect to the
// app's scheme, which the system hands to the app.
QString followToAppLink(const QString &verifyLink)
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(verifyLink)};
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nam.get(req);
    if (!QuickHarness::waitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    const QString location = QString::fromUtf8(reply->rawHeader("Location"));
    reply->deleteLater();
    return location;
}

} // namespace

class TestFrameFlows : public QObject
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

private slots:
    void initTestCase()
    {
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void recoveryMailLinkSetsANewPassword()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"ines"_s);
        QVERIFY(!m_env->createUser(email, kPassword, u"Inés Rojas"_s).isEmpty());
        auto app = launch();
        QVERIFY(app);
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"¿Olvidaste tu contraseña?"_s); },
                                      10000));
        // The address typed on one screen goes along to the other and back.
        const auto typedEmail = [&] {
            QQuickItem *field = app->ui.find(u"Correo electrónico"_s);
            return field ? field->property("text").toString() : QString();
        };
        QVERIFY(app->ui.typeText(u"Correo electrónico"_s, u"ines@"_s));
        QVERIFY(app->ui.click(u"¿Olvidaste tu contraseña?"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Enviar enlace"_s); }));
        QCOMPARE(typedEmail(), u"ines@"_s);
        // A malformed address is caught by the form, in Spanish.
        QVERIFY(app->ui.click(u"Enviar enlace"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->showsText(u"Escribe un correo electrónico válido."_s); }));
        app->ui.find(u"Correo electrónico"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Correo electrónico"_s, u"  "_s + email + u" "_s));
        QVERIFY(app->ui.click(u"Enviar enlace"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return app->showsText(u"Si existe una cuenta con "_s + email +
                                      u", recibirás un correo en unos minutos."_s);
            },
            10000));
        QVERIFY(app->ui.click(u"Volver"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Iniciar sesión"_s); }));
        QCOMPARE(typedEmail(), u"  "_s + email + u" "_s);

        const QString verify = recoveryLink(email);
        QVERIFY2(!verify.isEmpty(), "no recovery mail in the outbox");
        const QString link = followToAppLink(verify);
        QVERIFY2(link.startsWith(u"korvi://auth-callback"_s), qPrintable(link));
        // Handed over the way the system does it on macOS.
        QFileOpenEvent opened{QUrl(link)};
        QCoreApplication::sendEvent(qApp, &opened);

        // Recovery mode: the new-password screen without the temporary-password line.
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Guardar contraseña"_s); }, 10000));
        QVERIFY(app->account.recoveryMode());
        QVERIFY(!app->showsText(
            u"Tu cuenta tiene una contraseña temporal. Elige una propia para continuar."_s));
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"Recuperada2027"_s));
        QVERIFY(app->ui.click(u"Guardar contraseña"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        QVERIFY(!app->account.recoveryMode());
        // Spent once: the handler's restart after the next change of user does not retry it.
        QVERIFY(app->shell.deepLinks()->current().isEmpty());

        // The link's code is spent: a second delivery only explains that.
        emit app->shell.deepLinks()->linksReceived({link});
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return app->showsText(u"El enlace expiró o ya fue usado. Solicita uno nuevo."_s);
            },
            10000));
        QVERIFY(app->ui.find(u"Código o enlace de invitación"_s));

        // Signed out, the sign-in screen (not the recovery request it started from) takes the
        // old password no more, and the new one.
        QVERIFY(app->ui.click(u"Cerrar sesión"_s));
        QVERIFY(app->signIn(email, kPassword));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->showsText(u"Correo o contraseña incorrectos."_s); }, 10000));
        app->ui.find(u"Contraseña"_s)->setProperty("text", QString());
        QVERIFY(app->ui.typeText(u"Contraseña"_s, u"Recuperada2027"_s));
        QVERIFY(app->ui.click(u"Iniciar sesión"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
    }

    // A platform administrator without a company lands on the console on its own, goes to the
    // onboarding from its top bar and comes back from there.
    void platformAdministratorWithoutCompany()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"patricia"_s);
        const QString user = m_env->createUser(email, kPassword, u"Patricia Navarro"_s);
        QVERIFY(!user.isEmpty());
        m_env->sql(u"insert into public.platform_admins (user_id) values ('%1')"_s.arg(user));
        auto app = launch();
        QVERIFY(app);
        QVERIFY(app->signIn(email, kPassword));
        const bool landed = QuickHarness::waitFor(
            [&] { return app->ui.find(u"Resumen de la plataforma"_s); }, 15000);
        if (!landed)
            app->ui.grab(u"frame-standalone-missing"_s);
        QVERIFY(landed);
        QVERIFY(app->ui.find(u"Secciones de plataforma"_s));
        QVERIFY(!app->ui.find(u"Navegación principal"_s));
        QVERIFY(app->ui.grab(u"frame-standalone-console"_s));
        QVERIFY(app->ui.click(u"Usuarios"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Crear usuario"_s); }, 10000));

        QVERIFY(app->ui.click(u"Crear o unirme a una empresa"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.find(u"Código o enlace de invitación"_s); }, 10000));
        QVERIFY(!app->ui.find(u"Secciones de plataforma"_s));
        QVERIFY(app->ui.click(u"Superadmin KORVI"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Resumen de la plataforma"_s); },
                                      10000));
        QVERIFY(app->ui.click(u"Cerrar sesión"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Iniciar sesión"_s); }, 10000));
    }

    void registeringAnotherCompanyWithATakenIdentifier()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"julia"_s);
        const QString user = m_env->createUser(email, kPassword, u"Julia Soto"_s);
        QVERIFY(!user.isEmpty());
        const QString taken = u"toma-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QVERIFY(!m_env
                     ->sql(u"select set_config('request.jwt.claims', "
                           u"'{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
                           "select public.create_organization('Soto Ltda.', 'Soto Diseño', '%2');"_s
                               .arg(user, taken))
                     .isEmpty());

        auto app = launch();
        QVERIFY(app);
        QVERIFY(app->signIn(email, kPassword));
        QVERIFY(
            QuickHarness::waitFor([&] { return app->ui.find(u"Navegación principal"_s); }, 10000));
        QVERIFY(app->ui.click(u"Menú de usuario"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"+ Registrar otra empresa"_s); }));
        QVERIFY(app->ui.click(u"+ Registrar otra empresa"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app->ui.find(u"Nombre comercial"_s); }));
        // The menu fades out over the form; a click before it is gone lands on the menu.
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->ui.findAll(u"Menú de usuario"_s).size() == 1; }));

        QVERIFY(app->ui.typeText(u"Nombre comercial"_s, u"Soto Norte"_s));
        QVERIFY(app->ui.typeText(u"Razón social"_s, u"Soto Norte SpA"_s));
        QQuickItem *slug = app->ui.find(u"Identificador"_s);
        slug->setProperty("text", QString());
        QVERIFY(app->ui.typeText(slug, taken));
        QCOMPARE(slug->property("text").toString(), taken); // hyphens can be typed
        QVERIFY(app->ui.click(u"Crear empresa"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app->showsText(u"Ese identificador de empresa ya está en uso."_s); },
            10000));
        QCOMPARE(app->account.orgs().size(), 1);
        app->ui.grab(u"register-taken-slug"_s);

        // The fields keep their contents; a free identifier goes through and opens the company.
        QCOMPARE(app->ui.find(u"Nombre comercial"_s)->property("text").toString(), u"Soto Norte"_s);
        slug->setProperty("text", QString());
        QVERIFY(app->ui.typeText(slug, taken + u"-norte"_s));
        QVERIFY(app->ui.click(u"Crear empresa"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            app->account.current().value(u"org"_s).toObject().value(u"trade_name"_s).toString(),
            u"Soto Norte"_s, 10000);
        QVERIFY(QuickHarness::waitFor([&] { return !app->ui.find(u"Crear empresa"_s); }));
    }
};

QTEST_MAIN(TestFrameFlows)
#include "tst_frameflows.moc"
