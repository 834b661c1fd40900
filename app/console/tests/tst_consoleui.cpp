// The platform console against the throwaway backend, signed in as a platform administrator
// without a company and driven by accessible names: the overview, a plan change, suspension
// and reactivation, an account created into a company with its password shown once, a staff
// reply to a ticket and an access request followed up. Screenshots of every page in both
// themes and at the smallest window land under the build tree.
#include "../../org/tests/peoplefixture.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

// Statically linked QML modules have to be named in the executable: without these macros their
// types could be left unregistered and the harness's imports would fail to resolve.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_ConsolePlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// Qt Test runs the slots in the order they are declared, and they share one company, one plan, one
// signed-in client and one window. Later slots build on what earlier ones leave behind: the full
// company counts the member added just before, and the audit check looks for the suspension made
// near the start. Moving or removing a slot can therefore break another.
class TestConsoleUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds a separate file for each client's session. Declared before `m_client`, so it is
    // destroyed after it.
    QTemporaryDir m_dir;
    // Ids are kept as text because they are spliced into SQL statements. `m_plan` is both the
    // plan's id and the tail of its visible name, "Equipo " plus the id.
    QString m_admin, m_owner, m_org, m_orgName, m_plan;
    // `m_ui` shows this client's account through the session provider, so the client has to
    // outlive the window. The declaration order gives that, and cleanupTestCase() repeats it
    // explicitly.
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;

    // Read from the root item at each call instead of being cached, since the harness can be
    // rebuilt and a kept pointer would then dangle.
    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }

    // Saves three images per page, for example console-users-light, console-users-dark and
    // console-users-1024, then puts back the light theme and the 1440 x 900 window the other steps
    // work in. A failed QVERIFY here marks the test as failed but returns from this helper only.
    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            // Lets the scene repaint in the new colours before it is grabbed.
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"console-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
        // 920 x 608: the harness shows the page without the frame around it, so the frame's share
        // is taken off the smallest window.
        m_ui->window()->resize(1024 - 104, 680 - 72); // the frame's main area at the minimum
        QTest::qWait(120);
        QVERIFY(m_ui->grab(u"console-"_s + name + u"-1024"_s));
        m_ui->window()->resize(1440, 900);
        QTest::qWait(60);
    }

    // The first button with that name: an open dialog's comes before the page's.
    bool clickButton(const QString &name)
    {
        // Titles and labels can carry the same accessible name as a button. Only items that have a
        // `variant` property count as buttons here, which skips the others.
        for (QQuickItem *item : m_ui->findAll(name))
            if (item->property("variant").isValid())
                return m_ui->click(item);
        return false;
    }

    // `heading` may be any accessible name that belongs to the target page. Choose one the current
    // page lacks, or the wait ends before the new page is there.
    bool open(const QString &path, const QString &heading)
    {
        router()->navigate(path);
        return m_ui->waitFor([&] { return m_ui->find(heading); }, 10000);
    }

    // Works on a drop-down in two clicks: one to open it, one on the entry. False means that the
    // list could not be clicked, the entry did not appear in time or its click failed.
    bool choose(const QString &choiceList, const QString &option)
    {
        if (!m_ui->click(choiceList))
            return false;
        // The entries may not exist until the list has opened, so the option is awaited instead of
        // looked up at once.
        if (!m_ui->waitFor([&] { return m_ui->find(option); }))
            return false;
        return m_ui->click(m_ui->findAll(option).first());
    }

    // Reads or changes the database directly, past the interface, so a check does not depend on
    // what the page claims. Needs `m_env` to be loaded; initTestCase() skips the whole run
    // otherwise.
    QString sql(const QString &statement) const { return m_env->sql(statement); }

    // The topmost item so named sits in a dialog that has finished opening (scale and fade):
    // clicks land where it is drawn.
    bool dialogSettled(const QString &name) const
    {
        // Scale and opacity set on a parent do not show in the child's own properties, so the
        // whole parent chain is checked. A dialog still at scale 0.98 keeps the wait going even
        // though the named item itself reports 1.0.
        return m_ui->waitFor([&] {
            QQuickItem *item = m_ui->find(name);
            if (!item)
                return false;
            for (QQuickItem *up = item; up; up = up->parentItem())
                if (!qFuzzyCompare(up->scale(), 1.0) || !qFuzzyCompare(up->opacity(), 1.0))
                    return false;
            return true;
        });
    }

private slots:
    void initTestCase()
    {
        // Has to come before any QML is loaded, so that the engine knows QCoro's types when it
        // meets them.
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // A skip in initTestCase() skips every test slot, so none of them needs to test `m_env`
        // again.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString adminMail = testing::BackendEnv::uniqueEmail(u"staff"_s);
        m_admin = m_env->createUser(adminMail, testing::kPassword, u"Patricia Navarro"_s);
        // Inserted before signing in, so the account can already find the flag when it first
        // loads.
        sql(u"insert into public.platform_admins (user_id) values ('%1')"_s.arg(m_admin));
        m_owner = m_env->createUser(testing::BackendEnv::uniqueEmail(u"owner"_s),
                                    testing::kPassword, u"Olga Soto"_s);
        // Six random hex digits keep the names apart from those of other runs on the same backend,
        // giving something like "Aurora 3f9a1c". The company search relies on this to find a
        // single row.
        m_orgName = u"Aurora "_s + QUuid::createUuid().toString(QUuid::Id128).left(6);
        m_org = testing::createOrg(*m_env, m_owner, m_orgName);
        m_plan = u"prueba-"_s + QUuid::createUuid().toString(QUuid::Id128).left(6);
        // A single arg() call replaces both `%1` marks, so the id also ends up in the name. The
        // maximum of 25 is what later checks expect to read on the pages.
        sql(u"insert into public.plans (id, name, max_members) values ('%1', 'Equipo %1', 25)"_s
                .arg(m_plan));

        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"staff.json"_s));
        // signInTask() yields an empty result on success.
        QVERIFY(QCoro::waitFor(testing::signInTask(m_client->backend.auth(), adminMail)).isEmpty());
        // Signing in does not mean the account has been read. Both conditions are needed: the load
        // has ended, and it found the administrator flag.
        QVERIFY(QTest::qWaitFor(
            [&] { return !m_client->account.loading() && m_client->account.isPlatformAdmin(); },
            15000));
        // Set before the harness loads, because the QML takes its account from this provider.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/console-tests/ConsoleHarness.qml"_s)));
    }

    // The window goes first, since its QML uses the account; then the provider drops its pointer;
    // then the client that owns the account is destroyed. Resetting empty pointers does nothing,
    // so this also works after a skipped start.
    void cleanupTestCase()
    {
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void overviewAndUnknownPaths()
    {
        // The bare root and an unknown section both become the overview.
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/superadmin/resumen"_s; }));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Resumen de la plataforma"_s); }, 10000));
        QVERIFY(m_ui->find(u"Secciones de plataforma"_s));
        QVERIFY(m_ui->find(u"Empresas activas"_s));
        QVERIFY(m_ui->find(u"Almacenamiento de archivos"_s));
        QVERIFY(m_ui->find(u"Alertas de consumo"_s));
        screenshots(u"overview"_s);
        router()->navigate(u"/superadmin/nada"_s);
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/superadmin/resumen"_s; }));
        // The path changes before the page is necessarily built, so the tile is awaited separately
        // before it is clicked.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Empresas activas"_s); }, 10000));
        QVERIFY(m_ui->click(u"Empresas activas"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/superadmin/empresas"_s; }));
    }

    void planChangeSuspendReactivate()
    {
        QVERIFY(open(u"/superadmin/empresas"_s, u"Buscar empresas"_s));
        QVERIFY(m_ui->typeText(u"Buscar empresas"_s, m_orgName));
        const QString planList = u"Plan de "_s + m_orgName;
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(planList); }, 10000));
        // Exactly one "Suspender" shows that the search has narrowed the list to our company.
        // Until then a click by that name could suspend somebody else's.
        QVERIFY(m_ui->waitFor([&] { return m_ui->findAll(u"Suspender"_s).size() == 1; }));
        screenshots(u"companies"_s);

        QVERIFY(choose(planList, u"Equipo "_s + m_plan));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Plan actualizado"_s); }, 10000));
        // The notice on screen is awaited first, so the query runs after the change has been
        // reported as done.
        QCOMPARE(sql(u"select plan_id from public.organizations where id = '%1'"_s.arg(m_org)),
                 m_plan);
        // One active member, the owner, out of the new plan's 25.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"1 / 25"_s); }, 10000));

        QVERIFY(m_ui->click(u"Suspender"_s));
        const QString title = u"Suspender «"_s + m_orgName + u"»"_s;
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(title); }));
        // Spaces alone do not make a reason.
        QVERIFY(m_ui->typeText(u"Motivo (lo verán los miembros)"_s, u"   "_s));
        // With the dialog open, the row's button and the confirming one share the name
        // "Suspender". The `danger` variant tells the confirming one apart.
        QQuickItem *confirm = nullptr;
        for (QQuickItem *item : m_ui->findAll(u"Suspender"_s))
            if (item->property("variant").toString() == u"danger")
                confirm = item;
        QVERIFY(confirm);
        QVERIFY(!confirm->isEnabled());
        // Typing adds to what the field holds: the three spaces from before stay in front, which
        // gives "   Impago de marzo ".
        QVERIFY(m_ui->typeText(u"Motivo (lo verán los miembros)"_s, u"Impago de marzo "_s));
        QVERIFY(m_ui->waitFor([&] { return confirm->isEnabled(); }));
        // The grab and the click both need the dialog at its final size and place.
        QVERIFY(dialogSettled(title));
        QVERIFY(m_ui->grab(u"console-suspend-dialog"_s));
        QVERIFY(m_ui->click(confirm));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Empresa suspendida"_s); }, 10000));
        // Sent exactly as typed, surrounding spaces included.
        QCOMPARE(sql(u"select status || '|' || suspended_reason || '|' from public.organizations "
                     u"where id = '%1'"_s.arg(m_org)),
                 u"suspended|   Impago de marzo |"_s);
        // The success notice and the refreshed row arrive separately, so the row's new button gets
        // its own wait.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Reactivar"_s); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(title); })); // the dialog has gone
        QVERIFY(m_ui->find(u"Suspendida"_s));

        QVERIFY(m_ui->click(u"Reactivar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Empresa reactivada"_s); }, 10000));
        QCOMPARE(sql(u"select status from public.organizations where id = '%1'"_s.arg(m_org)),
                 u"active"_s);
    }

    void createAccountIntoCompanyPasswordShownOnce()
    {
        QVERIFY(open(u"/superadmin/usuarios"_s, u"Crear usuario"_s));
        screenshots(u"users-empty"_s);
        QVERIFY(m_ui->click(u"Crear usuario"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nombre completo"_s); }));
        const QString email = testing::BackendEnv::uniqueEmail(u"nueva"_s);
        QVERIFY(m_ui->typeText(u"Nombre completo"_s, u"Nora Quiroga"_s));
        QVERIFY(m_ui->typeText(u"Correo electrónico"_s, email));
        // Other tests' companies share this backend: pick ours by its place in the list, as
        // choosing its entry in the open list would.
        QQuickItem *company = m_ui->require(u"Empresa"_s);
        auto *companies = company->property("model").value<QAbstractItemModel *>();
        QVERIFY(companies);
        int index = -1;
        // The companies load in the background. `index` stays at -1 until ours is listed, and
        // position 0 is not accepted either, so the wait ends only on a later entry.
        QVERIFY(m_ui->waitFor(
            [&] {
                QMetaObject::invokeMethod(companies, "indexOf", Q_RETURN_ARG(int, index),
                                          Q_ARG(QString, m_org));
                return index > 0;
            },
            10000));
        // Setting `currentIndex` from code does not emit `activated`, the signal for a choice made
        // by the user. It is invoked by hand below so that the form reacts to the company.
        company->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(company, "activated", Q_ARG(int, index));
        // The company's `worker` role is preselected.
        QVERIFY(m_ui->waitFor(
            [&] {
                auto *role = m_ui->find(u"Rol en la empresa"_s);
                return role && role->property("currentIndex").toInt() >= 0;
            },
            10000));
        QTest::qWait(150);
        QVERIFY(m_ui->grab(u"console-create-account"_s));
        QVERIFY(clickButton(u"Crear cuenta"_s));
        // Twice the usual time, as the account is created on the server.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cuenta creada"_s); }, 20000));
        QQuickItem *box = m_ui->require(u"Contraseña temporal"_s);
        // Kept now because the page will not show it again; the clipboard is compared with this
        // copy.
        const QString password = box->property("text").toString();
        QCOMPARE(password.size(), 16);
        QVERIFY(m_ui->click(u"Copiar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Copiada"_s); }));
        QCOMPARE(QGuiApplication::clipboard()->text(), password);
        QTest::qWait(150);
        screenshots(u"account-created"_s);
        const QString userId = sql(u"select id from auth.users where email = '%1'"_s.arg(email));
        QVERIFY(!userId.isEmpty());
        // The join checks two things at once: that the membership in this company exists, and that
        // its role is `worker`. With no membership the result would be empty.
        QCOMPARE(sql(u"select r.key from public.memberships m join public.roles r on r.id = "
                     u"m.role_id where m.user_id = '%1' and m.org_id = '%2'"_s.arg(userId, m_org)),
                 u"worker"_s);
        // `->>` returns JSON values as text, hence the comparison with the word "true". The flag
        // marks the temporary password as one to be changed.
        QCOMPARE(sql(u"select raw_user_meta_data->>'must_change_password' from auth.users "
                     u"where id = '%1'"_s.arg(userId)),
                 u"true"_s);
        // The clipboard is shared with the desktop, so the password is not left on it.
        QGuiApplication::clipboard()->clear();

        QVERIFY(clickButton(u"Listo"_s));
        // The page searches for the new address; the password is gone for good.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(email); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Contraseña temporal"_s); }));
        // `box` is still the item found before the dialog closed, so this checks that its text was
        // wiped and not merely hidden. It relies on the dialog keeping its items after closing.
        QVERIFY(box->property("text").toString().isEmpty());
        QVERIFY(m_ui->find(u"0 sesión(es)"_s));
        screenshots(u"users"_s);
        // Opening the dialog again has to give the empty form, not the previous result.
        QVERIFY(m_ui->click(u"Crear usuario"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nombre completo"_s); }));
        QVERIFY(!m_ui->find(u"Contraseña temporal"_s));
        QVERIFY(m_ui->find(u"Crear cuenta"_s));
        m_ui->pressKey(Qt::Key_Escape);
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Nombre completo"_s); }));
    }

    // The company is full: the account is still made and its password shown, with the
    // membership's refusal below it. The same address again is the function's own refusal.
    void accountWithoutMembershipAndTakenAddress()
    {
        // The company has two members by now, the owner and the worker created in the previous
        // slot, so a maximum of 2 leaves no room for a third. The users page is also still open
        // from that slot.
        sql(u"update public.plans set max_members = 2 where id = '%1'"_s.arg(m_plan));
        QVERIFY(m_ui->click(u"Crear usuario"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nombre completo"_s); }));
        const QString email = testing::BackendEnv::uniqueEmail(u"tercera"_s);
        QVERIFY(m_ui->typeText(u"Nombre completo"_s, u"Tea Ruiz"_s));
        QVERIFY(m_ui->typeText(u"Correo electrónico"_s, email));
        QQuickItem *company = m_ui->require(u"Empresa"_s);
        auto *companies = company->property("model").value<QAbstractItemModel *>();
        int index = -1;
        QVERIFY(m_ui->waitFor(
            [&] {
                QMetaObject::invokeMethod(companies, "indexOf", Q_RETURN_ARG(int, index),
                                          Q_ARG(QString, m_org));
                return index > 0;
            },
            10000));
        company->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(company, "activated", Q_ARG(int, index));
        // The button becoming enabled shows that the form has all it needs, including whatever it
        // loads after a company is chosen.
        QVERIFY(m_ui->waitFor(
            [&] {
                auto *button = m_ui->find(u"Crear cuenta"_s);
                return button && button->isEnabled();
            },
            10000));
        QVERIFY(clickButton(u"Crear cuenta"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cuenta creada"_s); }, 20000));
        QCOMPARE(m_ui->require(u"Contraseña temporal"_s)->property("text").toString().size(), 16);
        QVERIFY(m_ui->find(u"La cuenta se creó, pero no se pudo añadir a la empresa: La empresa "
                           u"alcanzó el máximo de personas de su plan."_s));
        QTest::qWait(150);
        QVERIFY(m_ui->grab(u"console-account-member-error"_s));
        // Put back before going on: remainingPages() expects the plan to read "Hasta 25 personas".
        sql(u"update public.plans set max_members = 25 where id = '%1'"_s.arg(m_plan));
        QVERIFY(clickButton(u"Listo"_s));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Cuenta creada"_s); }));

        QVERIFY(m_ui->click(u"Crear usuario"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nombre completo"_s); }));
        // The dialog was closed a moment ago and is opening again, so typing waits until it stands
        // still.
        QVERIFY(dialogSettled(u"Nombre completo"_s));
        QVERIFY(m_ui->typeText(u"Nombre completo"_s, u"Tea Ruiz"_s));
        QVERIFY(m_ui->typeText(u"Correo electrónico"_s, email));
        // No company is chosen this time, and the button is still expected to become enabled: an
        // account can be created without one.
        QVERIFY(m_ui->waitFor([&] {
            auto *button = m_ui->find(u"Crear cuenta"_s);
            return button && button->isEnabled();
        }));
        QVERIFY(clickButton(u"Crear cuenta"_s));
        const bool refused = m_ui->waitFor(
            [&] { return m_ui->find(u"Ya existe una cuenta con este correo."_s); }, 20000);
        // The image is taken before QVERIFY, which leaves the slot on failure, so that it shows
        // what was on screen instead of the refusal.
        if (!refused)
            m_ui->grab(u"console-taken-missing"_s);
        QVERIFY(refused);
        QVERIFY(m_ui->find(u"Crear usuario"_s)); // still the form, nothing shown as created
        m_ui->pressKey(Qt::Key_Escape);
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Nombre completo"_s); }));
    }

    void staffReplyToTicket()
    {
        // Made as the company's owner through the same database function for tickets, not by a
        // plain insert. It returns the new ticket's id, used below in the path and the queries.
        const QString ticket =
            testing::sqlAs(*m_env, m_owner,
                           u"select public.create_support_ticket('%1', 'No puedo subir archivos', "
                           u"'Me sale un error al subir un PDF.', 'high')"_s.arg(m_org));
        QVERIFY(!ticket.isEmpty());
        router()->navigate(u"/superadmin/soporte"_s);
        const bool listed =
            m_ui->waitFor([&] { return m_ui->find(u"No puedo subir archivos"_s); }, 10000);
        if (!listed)
            m_ui->grab(u"console-support-missing"_s);
        QVERIFY(listed);
        screenshots(u"support"_s);
        // The list follows every company's tickets live.
        testing::sqlAs(*m_env, m_owner,
                       u"select public.create_support_ticket('%1', 'Otra consulta', 'Hola', "
                       u"'low')"_s.arg(m_org));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Otra consulta"_s); }, 15000));
        QVERIFY(m_ui->click(u"No puedo subir archivos"_s));
        // Opening a ticket puts its id at the end of the path, which proves that the right one was
        // opened.
        QVERIFY(m_ui->waitFor([&] { return router()->path().endsWith(ticket); }));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Me sale un error al subir un PDF."_s); },
                              10000));
        // The outer spaces are dropped from a reply, unlike those of a suspension reason: both the
        // page and the stored body are expected without them.
        QVERIFY(m_ui->typeText(u"Respuesta"_s, u"  Ya lo revisamos: inténtalo de nuevo.  "_s));
        QVERIFY(m_ui->click(u"Responder"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Ya lo revisamos: inténtalo de nuevo."_s); },
                              10000));
        // The newest message of the ticket is the reply just sent. `is_staff` is cast to text so
        // that author and body can be compared as one string.
        QCOMPARE(sql(u"select is_staff::text || '|' || body from public.support_messages where "
                     u"ticket_id = '%1' order by created_at desc limit 1"_s.arg(ticket)),
                 u"true|Ya lo revisamos: inténtalo de nuevo."_s);
        // The company hears from "Soporte KORVI".
        QCOMPARE(sql(u"select title from public.notifications where user_id = '%1' and kind = "
                     u"'support_reply' limit 1"_s.arg(m_owner)),
                 u"Soporte KORVI respondió tu solicitud"_s);
        // The company's answer arrives on the open ticket by itself.
        testing::sqlAs(
            *m_env, m_owner,
            u"select public.reply_support_ticket('%1', 'Ahora funciona, gracias.')"_s.arg(ticket));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Ahora funciona, gracias."_s); }, 15000));
        QVERIFY(choose(u"Estado"_s, u"Resuelta"_s));
        // No notice is awaited here, so the database is polled until the change arrives.
        QVERIFY(m_ui->waitFor(
            [&] {
                return sql(u"select status from public.support_tickets where id = '%1'"_s.arg(
                           ticket)) == u"resolved";
            },
            10000));
        screenshots(u"ticket"_s);
    }

    void followAccessRequest()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"web"_s);
        // `status` is left out, so the request starts with the column's default and shows up under
        // the page's initial filter.
        sql(u"insert into public.access_requests (kind, full_name, email, company, message) "
            u"values ('access', 'Rita Fuentes', '%1', 'Vinos del Sur', 'Somos 12 personas.')"_s.arg(
                mail));
        QVERIFY(open(u"/superadmin/solicitudes"_s, u"Estado de Rita Fuentes"_s));
        screenshots(u"requests"_s);
        QVERIFY(choose(u"Estado de Rita Fuentes"_s, u"Contactada"_s));
        QVERIFY(m_ui->waitFor(
            [&] {
                return sql(u"select status from public.access_requests where email = '%1'"_s.arg(
                           mail)) == u"contacted";
            },
            10000));
        // With the "Nueva" filter the card leaves the list.
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Estado de Rita Fuentes"_s); }, 10000));
    }

    void remainingPages()
    {
        // The button's name holds the plan's name and then its id, as in "Editar Equipo
        // prueba-3f9a1c (prueba-3f9a1c)", which singles out our plan among those listed.
        const QString edit = u"Editar Equipo "_s + m_plan + u" ("_s + m_plan + u")"_s;
        QVERIFY(open(u"/superadmin/planes"_s, edit));
        QVERIFY(m_ui->find(u"Hasta 25 personas"_s));
        screenshots(u"plans"_s);
        // A blank maximum saves an unlimited plan.
        QVERIFY(m_ui->click(edit));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Máximo de personas activas"_s); }));
        // Cleared through the property, because typeText() adds characters and cannot empty a
        // field.
        m_ui->find(u"Máximo de personas activas"_s)->setProperty("text", QString());
        QVERIFY(dialogSettled(u"Editar plan"_s));
        QVERIFY(clickButton(u"Guardar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Plan guardado"_s); }, 10000));
        // coalesce() turns NULL into the word "null", so an unlimited plan cannot be confused with
        // a query that found no row.
        QCOMPARE(sql(u"select coalesce(max_members::text, 'null') from public.plans where id = "
                     u"'%1'"_s.arg(m_plan)),
                 u"null"_s);

        QVERIFY(open(u"/superadmin/consumo"_s, u"Guardar archivos"_s));
        // The page can be there before its settings are. Waiting for a filled field keeps a late
        // load from overwriting what is typed next.
        QVERIFY(m_ui->waitFor(
            [&] {
                auto *total = m_ui->find(u"Almacenamiento total (MB)"_s);
                return total && !total->property("text").toString().isEmpty();
            },
            10000));
        screenshots(u"limits"_s);
        // Megabytes typed, bytes stored; above the free tier the server's refusal reads in
        // Spanish and nothing changes.
        const QString before = sql(u"select total_budget_bytes from public.storage_settings"_s);
        // Empties the field first, since typed text would otherwise join the value already there:
        // "1024" followed by "2000" would read "10242000".
        auto retype = [&](const QString &field, const QString &text) {
            m_ui->find(field)->setProperty("text", QString());
            return m_ui->typeText(field, text);
        };
        // 2000 MB is above the 1 GB ceiling, which is 1024 MB; the accepted value typed later sits
        // exactly on it.
        QVERIFY(retype(u"Almacenamiento total (MB)"_s, u"2000"_s));
        QVERIFY(m_ui->click(u"Guardar archivos"_s));
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Supera el plan gratuito de Supabase (máx. 1 GB de "
                                  u"almacenamiento y 5 GB de descargas al mes)."_s);
            },
            10000));
        QCOMPARE(sql(u"select total_budget_bytes from public.storage_settings"_s), before);
        QVERIFY(retype(u"Almacenamiento total (MB)"_s, u"1024"_s));
        // Other tests share these settings: the values typed round to the ones they have.
        QVERIFY(retype(u"Máximo por archivo (MB)"_s, u"49.6"_s));
        QVERIFY(m_ui->click(u"Guardar archivos"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Límites de almacenamiento guardados"_s); },
                              10000));
        QCOMPARE(sql(u"select max_file_bytes from public.storage_settings"_s),
                 QString::number(50 * 1048576));
        // The field is rewritten from the saved value, which may happen after the notice, so it is
        // polled instead of read once.
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Máximo por archivo (MB)"_s)->property("text").toString() ==
                       u"50";
            },
            10000));
        QVERIFY(open(u"/superadmin/superadmins"_s, u"Nombrar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Patricia Navarro (tú)"_s); }, 10000));
        screenshots(u"admins"_s);
        QVERIFY(open(u"/superadmin/auditoria"_s, u"Auditoría de plataforma"_s));
        // The entry comes from planChangeSuspendReactivate(). Its reason still has the three
        // leading spaces and the trailing one, so the audit log keeps the text as typed too.
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Patricia Navarro suspendió una empresa · "_s + m_orgName +
                                  u" · «   Impago de marzo »"_s);
            },
            10000));
        screenshots(u"audit"_s);
    }

    // Without the platform administrator flag the console shows only its notice.
    void restrictedWithoutTheFlag()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"worker"_s);
        const QString worker = m_env->createUser(mail, testing::kPassword, u"Walter Ibáñez"_s);
        testing::addMember(*m_env, m_org, worker, u"worker"_s);
        // Local to this slot, so the window and the provider must both let go of its account
        // before the slot ends; the last two lines do that.
        testing::Client other(*m_env, m_dir.filePath(u"worker.json"_s));
        QVERIFY(testing::signIn(other, mail));
        account::SessionProvider::setInstance(&other.account);
        // The old window is destroyed before the new one is made, so two harnesses never exist
        // side by side and the new one starts with the worker's account.
        m_ui.reset();
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/console-tests/ConsoleHarness.qml"_s)));
        // The notice is awaited first. Checking for absent sections before anything had loaded
        // would succeed on an empty window.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Acceso restringido"_s); }, 10000));
        QVERIFY(!m_ui->find(u"Secciones de plataforma"_s));
        QVERIFY(!m_ui->find(u"Resumen de la plataforma"_s));
        screenshots(u"restricted"_s);
        m_ui.reset();
        account::SessionProvider::setInstance(&m_client->account);
    }
};

// Creates the GUI application that the window and the clipboard need. The .moc file has to be
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConsoleUi)
#include "tst_consoleui.moc"
