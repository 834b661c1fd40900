// The administration screen against the throwaway backend, driven by accessible names: an
// owner invites a person who accepts in a second account, changes their role and suspends
// them (their sign-in is then refused); creates a role with two permissions whose holder then
// sees the sections those keys open; opens a support request that staff answer. Every page
// is photographed in both themes at the default and the smallest window.
#include "../../org/tests/peoplefixture.h"
#include "dialogservice.h"
#include "peopleroster.h"
#include "router.h"
#include "theme.h"
#include "toastmodel.h"
#include "uitesting.h"

#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>

// Statically linked QML plugins must be imported by name, or the linker may drop them and the
// modules would be missing when the harness loads.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AdminPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {
// Turns a call's outcome into text: empty means success, and a failure without a message becomes
// "error", so a caller can rely on isEmpty(). The arguments are taken by value because the
// coroutine outlives the statement that starts it.
QCoro::Task<QString> rpcError(backend::BackendClient *c, QString name, QJsonObject args)
{
    auto r = co_await c->rpc(name, args).exec();
    co_return r ? QString() : (r.error().message.isEmpty() ? u"error"_s : r.error().message);
}
QCoro::Task<bool> refreshWorks(backend::AuthClient *auth)
{
    auto r = co_await auth->refreshSession();
    co_return r.ok();
}
// A visible item under `item` whose accessible name starts with `prefix`.
QQuickItem *startingWith(QQuickItem *item, const QString &prefix)
{
    // An invisible item ends the search in its whole branch: Qt Quick children of a hidden parent
    // are not visible either.
    if (!item || !item->isVisible())
        return nullptr;
    // The parent is tested before its children, so the outermost match wins.
    if (QuickHarness::accessibleName(item).startsWith(prefix))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = startingWith(child, prefix))
            return found;
    }
    return nullptr;
}
} // namespace

// Slots run in the order they are declared and build on each other: one company, one backend and
// one window serve them all. The invitation and the role saved early on are what the audit page
// must show later, and Carla's sign-in in roleOpensSections() supplies the session that
// pagesLook() closes.
class TestAdminUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the accounts' session files, so nothing is left behind once the test object is gone.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_carla, m_betoMail, m_carlaMail;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;

    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }
    QString sql(const QString &s) const { return m_env->sql(s); }
    // Every toast shown since the last one waited for: a toast that expires, or one shown after
    // it, under load must not hide the one a step waits for.
    QStringList m_toasts;
    bool waitToast(const std::function<bool(const QString &)> &match)
    {
        // Looks through the recorded list rather than the toasts on screen. The collector
        // connected in initTestCase() fills it while waitFor() keeps the event loop running.
        const bool seen = m_ui->waitFor(
            [&] { return std::any_of(m_toasts.cbegin(), m_toasts.cend(), match); }, 20000);
        if (!seen)
            qWarning() << "toasts seen:" << m_toasts;
        // Cleared whether or not the toast came, so a later wait for the same text cannot be
        // satisfied by an old one.
        m_toasts.clear();
        return seen;
    }
    bool waitToast(const QString &text)
    {
        return waitToast([&text](const QString &t) { return t == text; });
    }
    static QString lastToast()
    {
        // Reads what is on screen now, not the recorded list; it serves as the explanation when a
        // step fails.
        auto *toasts = ui::DialogService::instance()->toasts();
        return toasts->rowCount() == 0 ? QString()
                                       : toasts->index(toasts->rowCount() - 1)
                                             .data(ui::ToastModel::TextRole)
                                             .toString();
    }
    // The control named `name` inside the open dialog titled `dialog`.
    QQuickItem *inDialog(const QString &dialog, const QString &name) const
    {
        // The same name may exist on the page and in several dialogs: "Suspender" is a button in
        // both "Perfil" and "Suspender acceso". Walking up the parents tells which dialog an item
        // belongs to.
        for (QQuickItem *item : m_ui->findAll(name)) {
            for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
                if (QuickHarness::accessibleName(p) == dialog && item->isVisible())
                    return item;
            }
        }
        return nullptr;
    }
    // A button of the open dialog, pressed from the keyboard.
    bool pressIn(const QString &dialog, const QString &name)
    {
        QQuickItem *item = nullptr;
        // The predicate assigns `item` as it polls, so when the wait succeeds the pointer is the
        // control found in that last round.
        if (!m_ui->waitFor([&] { return (item = inDialog(dialog, name)) != nullptr; }, 10000))
            return false;
        return press(item);
    }
    bool clickIn(const QString &dialog, const QString &name)
    {
        QQuickItem *item = nullptr;
        if (!m_ui->waitFor([&] { return (item = inDialog(dialog, name)) != nullptr; }, 5000))
            return false;
        return m_ui->click(item);
    }
    // Buttons on pages that are still settling (rows arriving, avatars loading) are pressed
    // from the keyboard: a click could land while the row moves.
    bool press(QQuickItem *item) { return m_ui->pressWithKeyboard(item); }
    bool press(const QString &name) { return press(m_ui->find(name)); }
    void shots(const QString &name)
    {
        // Two sizes by two themes give four pictures for a name, for example
        // admin-users-light-1440 and admin-users-dark-1024.
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            m_ui->window()->resize(size);
            for (const QString &appearance : {u"light"_s, u"dark"_s}) {
                ui::Theme::instance()->setAppearance(appearance);
                // Gives the window time to lay out and repaint after the change before it is
                // captured.
                QTest::qWait(80);
                // A failed QVERIFY in a helper leaves only the helper: the calling slot goes on,
                // though the failure is recorded.
                QVERIFY(m_ui->grab(u"admin-%1-%2-%3"_s.arg(name, appearance).arg(size.width())));
            }
        }
        // Back to the size and theme the flows run in, since the next step uses the same window.
        m_ui->window()->resize(1440, 900);
        ui::Theme::instance()->setAppearance(u"light"_s);
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // A skip here skips the whole test class, so the slots below may dereference m_env without
        // asking.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString mail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_carlaMail = testing::BackendEnv::uniqueEmail(u"carla"_s);
        m_carla = m_env->createUser(m_carlaMail, testing::kPassword, u"Carla Soto"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        // Carla is a member from the start, placed directly in the database; Beto has an account
        // but no company, so that he can be invited.
        testing::addMember(*m_env, m_org, m_carla, u"worker"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, mail));
        // Set before the interface loads, because the QML reads the session from this provider.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        auto *toasts = ui::DialogService::instance()->toasts();
        // Connected before the harness exists, so toasts raised while it loads are recorded too.
        // One insertion may cover several rows, hence the loop from first to last.
        connect(toasts, &QAbstractItemModel::rowsInserted, this,
                [this, toasts](const QModelIndex &, int first, int last) {
                    for (int row = first; row <= last; ++row)
                        m_toasts << toasts->index(row).data(ui::ToastModel::TextRole).toString();
                });
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/admin-tests/AdminHarness.qml"_s)));
        // /admin becomes its first section.
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/admin/resumen"; }, 10000));
        QVERIFY(m_ui->find(u"Secciones de administración"_s));
    }

    void cleanupTestCase()
    {
        // The order matters: the window uses the session, and the provider holds a bare pointer
        // into m_client. So the window goes first, then the pointer is cleared, then the client is
        // destroyed.
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void inviteManageSuspend()
    {
        router()->navigate(u"/admin/usuarios"_s);
        // Carla's row shows that the roster has arrived; checks made earlier would run against an
        // empty table.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Gestionar a Carla Soto"_s); }, 10000));
        QVERIFY(m_ui->find(u"No hay invitaciones pendientes."_s));
        shots(u"users"_s);

        // Invite Beto: the link is shown once.
        QVERIFY(press(u"Invitar"_s));
        QVERIFY(clickIn(u"Invitar a una persona"_s, u"Correo"_s));
        // Kept as a pointer because the steps below watch this same button turn from disabled to
        // enabled and finally disappear with the dialog.
        QQuickItem *create = inDialog(u"Invitar a una persona"_s, u"Crear invitación"_s);
        QVERIFY(create);
        QVERIFY(m_ui->typeText(u"Correo"_s, u"beto.sin.arroba"_s));
        QVERIFY(!create->isEnabled());
        QVERIFY(m_ui->typeText(u"Correo"_s, QString()));
        // The long generated address is set in one go on the field that still has the focus from
        // the emptying above.
        m_ui->focusedItem()->setProperty("text", m_betoMail);
        QVERIFY(m_ui->waitFor([&] { return create->isEnabled(); }, 10000));
        // The worker role is preselected, the same default that inviteRoles() and
        // defaultInviteRole() give an owner.
        QCOMPARE(inDialog(u"Invitar a una persona"_s, u"Rol"_s)->property("displayText").toString(),
                 u"Colaborador"_s);
        QVERIFY(press(create));
        // The button going out of sight is the sign that the invitation was accepted by the
        // backend and the link view took its place.
        QVERIFY(m_ui->waitFor([&] { return !create->isVisible(); }, 15000));
        QQuickItem *linkField = m_ui->find(u"Enlace de invitación"_s);
        QVERIFY(linkField);
        const QString link = linkField->property("text").toString();
        QVERIFY(link.startsWith(u"korvi://invite?token="_s));
        QVERIFY(m_ui->click(u"Copiar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Copiado"_s) != nullptr; }, 10000));
        shots(u"invite-link"_s);
        QVERIFY(m_ui->click(u"Listo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Invitaciones pendientes (1)"_s); }, 10000));
        // The pending row: the address, the role it gives, when it was sent and when it ends.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(m_betoMail) != nullptr; }, 5000));
        QVERIFY(startingWith(m_ui->rootItem(), u"Colaborador · enviada "_s));
        QVERIFY(startingWith(m_ui->rootItem(), u"vence el "_s));
        // Only the token's hash is stored.
        QCOMPARE(
            sql(u"select count(*) from public.invitations where token_hash like '%%%1%%'"_s.arg(
                link.section(u'=', 1))),
            u"0"_s);

        // Beto accepts in a second account; the roster brings him to the table.
        testing::Client beto(*m_env, m_dir.filePath(u"beto.json"_s));
        // signInTask() answers with an error text, so empty means that Beto is signed in.
        QVERIFY(QCoro::waitFor(testing::signInTask(beto.backend.auth(), m_betoMail)).isEmpty());
        QJsonObject accept{{u"p_token"_s, link.section(u'=', 1)}};
        QCOMPARE(QCoro::waitFor(rpcError(&beto.backend, u"accept_invitation"_s, accept)),
                 QString());
        // Nobody reloads the page here; the new member has to arrive by himself, hence the longer
        // limit.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Gestionar a Beto Lagos"_s); }, 15000));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"No hay invitaciones pendientes."_s); }, 10000));

        // Change his role.
        QVERIFY(press(u"Gestionar a Beto Lagos"_s));
        QVERIFY(pressIn(u"Perfil"_s, u"Editar"_s));
        QQuickItem *role = nullptr;
        QVERIFY(m_ui->waitFor([&] { return (role = inDialog(u"Editar a Beto Lagos"_s, u"Rol"_s)); },
                              10000));
        // The owner may give every role, the owner's included.
        QVERIFY(m_ui->waitFor([&] { return role->property("count").toInt() >= 3; }, 10000));
        QStringList offered;
        for (int i = 0; i < role->property("count").toInt(); ++i) {
            QString text;
            // textAt() belongs to the QML combo box and is reached by name, so the argument types
            // must match its signature exactly.
            QMetaObject::invokeMethod(role, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
            offered.append(text);
        }
        QCOMPARE(offered.first(), u"Propietario"_s);
        const int admin = int(offered.indexOf(u"Administrador"_s));
        // indexOf() gives -1 for a missing label, which as currentIndex would silently deselect.
        QVERIFY(admin >= 0);
        role->setProperty("currentIndex", admin);
        shots(u"person-edit"_s);
        QVERIFY(pressIn(u"Editar a Beto Lagos"_s, u"Guardar"_s));
        QVERIFY(waitToast(u"Cambios guardados"_s));
        // The toast is the interface's word; the role's key read from the database proves that the
        // change was stored.
        QCOMPARE(
            sql(u"select r.key from public.memberships m join public.roles r on r.id = m.role_id "
                "where m.user_id = '%1' and m.org_id = '%2'"_s.arg(m_beto, m_org)),
            u"admin"_s);

        // Suspend: confirmed, the sessions close, and Beto's sign-in is refused from then on.
        QVERIFY(
            m_ui->waitFor([&] { return inDialog(u"Perfil"_s, u"Suspender"_s) != nullptr; }, 10000));
        // Two presses on the same label: the first opens the confirmation from the profile, the
        // second confirms it in the dialog "Suspender acceso".
        QVERIFY(pressIn(u"Perfil"_s, u"Suspender"_s));
        QVERIFY(pressIn(u"Suspender acceso"_s, u"Suspender"_s));
        QVERIFY(waitToast(u"Acceso suspendido"_s));
        QCOMPARE(
            sql(u"select status from public.memberships where user_id = '%1' and org_id = '%2'"_s
                    .arg(m_beto, m_org)),
            u"suspended"_s);
        // Two separate effects: Beto's open session can no longer be refreshed, and a call made
        // with it is refused as well.
        QVERIFY(!QCoro::waitFor(refreshWorks(beto.backend.auth())));
        QJsonObject ticket{{u"p_org"_s, m_org}, {u"p_subject"_s, u"Hola"_s}, {u"p_body"_s, u"x"_s}};
        QVERIFY(
            !QCoro::waitFor(rpcError(&beto.backend, u"create_support_ticket"_s, ticket)).isEmpty());
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Suspendido"_s) != nullptr; }, 10000));

        // Reactivating needs no confirmation; the membership is active again.
        QVERIFY(press(u"Gestionar a Beto Lagos"_s));
        QVERIFY(pressIn(u"Perfil"_s, u"Reactivar"_s));
        QVERIFY(waitToast(u"Acceso reactivado"_s));
        QCOMPARE(
            sql(u"select status from public.memberships where user_id = '%1' and org_id = '%2'"_s
                    .arg(m_beto, m_org)),
            u"active"_s);
    }

    void roleOpensSections()
    {
        router()->navigate(u"/admin/roles"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar Colaborador"_s); }, 10000));
        QVERIFY(m_ui->find(u"Eliminar Colaborador"_s) == nullptr); // system roles stay
        shots(u"roles"_s);
        QVERIFY(press(u"Nuevo rol"_s));
        QVERIFY(clickIn(u"Nuevo rol"_s, u"Nombre"_s));
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"Seguridad externa"_s));
        // The proposed rank for an owner, the value newRoleRank() gives whenever the user's limit
        // is higher than 40.
        QCOMPARE(inDialog(u"Nuevo rol"_s, u"Rango"_s)->property("text").toString(), u"40"_s);
        // The last category sits below the dialog's fold: toggled as assistive tools do.
        for (const QString &permission : {u"Consultar el registro de auditoría"_s,
                                          u"Ver y cerrar las sesiones de la empresa"_s})
            QVERIFY(QMetaObject::invokeMethod(inDialog(u"Nuevo rol"_s, permission), "flip"));
        shots(u"role-editor"_s);
        QVERIFY(pressIn(u"Nuevo rol"_s, u"Guardar"_s));
        QVERIFY(waitToast(u"Rol guardado"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar Seguridad externa"_s); }, 10000));
        const QString roleId = sql(
            u"select id from public.roles where org_id = '%1' and name = 'Seguridad externa'"_s.arg(
                m_org));
        // The keys are sorted inside the query, so the expected text does not depend on the order
        // in which they were stored.
        QCOMPARE(sql(u"select string_agg(permission_key, ',' order by permission_key) from "
                     "public.role_permissions where role_id = '%1'"_s.arg(roleId)),
                 u"audit.view,sessions.manage"_s);
        // The role is given in the database, before Carla signs in, so her new session already
        // carries its permissions.
        sql(u"update public.memberships set role_id = '%1' where user_id = '%2' and org_id = '%3'"_s
                .arg(roleId, m_carla, m_org));

        // Carla, holding it, sees "Auditoría" and "Sesiones" but not "Roles y permisos".
        testing::Client carla(*m_env, m_dir.filePath(u"carla.json"_s));
        QVERIFY(testing::signIn(carla, m_carlaMail));
        QVERIFY(carla.account.can(u"audit.view"_s));
        // The provider is shared by the whole process, so the second window below loads as Carla.
        account::SessionProvider::setInstance(&carla.account);
        {
            // The inner block destroys Carla's window while her account still exists and is still
            // the provider's; the switch back comes after it.
            QuickHarness theirs(QSize(1440, 900));
            QVERIFY(theirs.load(QUrl(u"qrc:/admin-tests/AdminHarness.qml"_s)));
            QVERIFY(theirs.waitFor([&] { return theirs.find(u"Auditoría"_s) != nullptr; }, 10000));
            QVERIFY(theirs.find(u"Sesiones"_s));
            // Her role holds neither roles.manage nor members.manage. The search runs after
            // "Auditoría" has appeared, so a menu that is still empty cannot make it pass.
            QVERIFY(!theirs.find(u"Roles y permisos"_s));
            QVERIFY(!theirs.find(u"Usuarios e invitaciones"_s));
            QVERIFY(theirs.grab(u"admin-holder-sections"_s));
        }
        // Provider and people hub are both shared, and both must point at the owner's window
        // again, because the remaining slots go on using it.
        account::SessionProvider::setInstance(&m_client->account);
        org::PeopleHub::instance()->setRoster(
            m_ui->root()->property("roster").value<org::PeopleRoster *>());
    }

    void personCardFromAnywhere()
    {
        // What `korvi:person` does: the app-wide card for a roster person, whose "Chat" opens
        // the direct conversation.
        QObject *host = m_ui->root()->property("personHost").value<QObject *>();
        // A function written in QML takes its parameters as QVariant, so the id must be passed as
        // one or the call is not found.
        QVERIFY(QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, m_carla)));
        QVERIFY(m_ui->waitFor([&] { return inDialog(u"Perfil"_s, u"Chat"_s) != nullptr; }, 10000));
        QVERIFY(inDialog(u"Perfil"_s, u"Correo"_s));
        QVERIFY(inDialog(u"Perfil"_s, u"Editar"_s)); // Carla ranks below the owner
        shots(u"person-card"_s);
        QVERIFY(press(inDialog(u"Perfil"_s, u"Chat"_s)));
        // On failure the toast on screen is printed, which usually names the backend's reason.
        QVERIFY2(m_ui->waitFor([&] { return router()->path().startsWith(u"/chat/"_s); }, 10000),
                 qPrintable(lastToast()));
        // The path starts with a slash, so part 0 is empty, part 1 is "chat" and part 2 is the
        // conversation's id.
        const QString conversation = router()->path().section(u'/', 2);
        QCOMPARE(sql(u"select kind from public.conversations where id = '%1'"_s.arg(conversation)),
                 u"dm"_s);
    }

    void pagesLook()
    {
        for (const QString &page :
             {u"resumen"_s, u"auditoria"_s, u"sesiones"_s, u"empresa"_s, u"configuracion"_s}) {
            router()->navigate(u"/admin/"_s + page);
            // These pages have no common text to wait for, so a fixed pause lets their data arrive
            // before the pictures.
            QTest::qWait(1500);
            shots(page);
        }
        // The audit log holds what the flows above did; a type filter narrows it.
        router()->navigate(u"/admin/auditoria"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"guardó un rol"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->find(u"envió una invitación"_s));
        QQuickItem *type = m_ui->find(u"Tipo de acción"_s);
        QVERIFY(type);
        type->setProperty("currentIndex", 3); // "Roles y permisos"
        // Setting currentIndex from code does not emit activated, the signal a combo box sends for
        // a user's choice, so it is sent by hand.
        QMetaObject::invokeMethod(type, "activated", Q_ARG(int, 3));
        // First wait for the unrelated action to go, then look for the matching one; in the other
        // order the unfiltered list would pass.
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"envió una invitación"_s); }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"guardó un rol"_s) != nullptr; }, 10000));
        // The person filter: everyone first, then the company's active people.
        QQuickItem *person = m_ui->find(u"Persona"_s);
        QVERIFY(person);
        const auto people = [&] {
            // A JavaScript array may come back wrapped in a QJSValue; unwrapped, it is a list of
            // maps whose `label` is what the box shows.
            QVariant model = person->property("model");
            if (model.canConvert<QJSValue>())
                model = model.value<QJSValue>().toVariant();
            QStringList labels;
            for (const QVariant &v : model.toList())
                labels << v.toMap().value(u"label"_s).toString();
            return labels;
        };
        QVERIFY(m_ui->waitFor([&] { return people().contains(u"Ana Díaz"_s); }, 10000));
        QCOMPARE(people().first(), u"Todas las personas"_s);

        // Carla's sign-ins, all closed from the sessions page.
        router()->navigate(u"/admin/sesiones"_s);
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Cerrar todas las sesiones de Carla Soto"_s) != nullptr; },
            10000));
        QVERIFY(m_ui->find(u"Esta sesión"_s));
        QVERIFY(press(u"Cerrar todas las sesiones de Carla Soto"_s));
        QVERIFY(pressIn(u"Cerrar todas las sesiones"_s, u"Cerrar todas"_s));
        // Matched by its ending because the toast begins with the number of closed sessions, which
        // is not fixed here.
        QVERIFY(waitToast([](const QString &t) { return t.endsWith(u"sesión(es) cerrada(s)"_s); }));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Carla Soto"_s); }, 20000));

        // Settings keep only the clean domains (typed once the company's values are in).
        router()->navigate(u"/admin/configuracion"_s);
        QQuickItem *days = nullptr;
        QVERIFY(m_ui->waitFor(
            [&] {
                // Searched again in each round, as the field may not exist yet. The text "14"
                // shows that the company's values are loaded; typing before that could be
                // overwritten by them.
                days = m_ui->find(u"Vigencia de las invitaciones (días)"_s);
                return days && days->property("text").toString() == u"14";
            },
            10000));
        m_ui->find(u"Dominios de correo permitidos para invitar"_s)
            ->setProperty("text", u" @aurora.cl ,, aurora.com "_s);
        QVERIFY(press(u"Guardar configuración"_s));
        QVERIFY(waitToast(u"Configuración guardada"_s));
        // Compares the database's own rendering of the JSON array, including the blank after the
        // comma.
        QCOMPARE(
            sql(u"select settings->'invite_domains' from public.organizations where id = '%1'"_s
                    .arg(m_org)),
            u"[\"aurora.cl\", \"aurora.com\"]"_s);
    }

    void supportTicket()
    {
        router()->navigate(u"/admin/soporte"_s);
        // The list starts empty: the company is new, and the request attempted as the suspended
        // Beto was refused.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Aún no hay solicitudes"_s); }, 10000));
        QVERIFY(press(u"Nueva solicitud"_s));
        QVERIFY(clickIn(u"Nueva solicitud de soporte"_s, u"Asunto"_s));
        // Three characters typed, two after trimming, so the form must refuse it and keep the
        // dialog open.
        QVERIFY(m_ui->typeText(u"Asunto"_s, u"ab "_s));
        QVERIFY(pressIn(u"Nueva solicitud de soporte"_s, u"Enviar"_s));
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Escribe un asunto (mínimo 3 caracteres)."_s); }, 10000));
        // Replaces the refused text in the same dialog; the second attempt shows that an error
        // does not block sending.
        inDialog(u"Nueva solicitud de soporte"_s, u"Asunto"_s)
            ->setProperty("text", u"No carga el calendario"_s);
        inDialog(u"Nueva solicitud de soporte"_s, u"Describe tu solicitud"_s)
            ->setProperty("text", u"Al abrirlo queda en blanco.\nDesde ayer."_s);
        shots(u"new-ticket"_s);
        QVERIFY(pressIn(u"Nueva solicitud de soporte"_s, u"Enviar"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path().startsWith(u"/admin/soporte/"_s); },
                              10000));
        // In /admin/soporte/ followed by the id, the leading slash makes part 0 empty and the id
        // part 3.
        const QString ticketId = router()->path().section(u'/', 3);
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Al abrirlo queda en blanco.\nDesde ayer."_s); }, 10000));

        // Staff answer: the thread shows it live, marked as KORVI's.
        const QString staff = m_env->createUser(testing::BackendEnv::uniqueEmail(u"staff"_s),
                                                testing::kPassword, u"Equipo Soporte"_s);
        // The new account must be listed as a platform administrator before it answers, since the
        // next call runs under its identity.
        sql(u"insert into public.platform_admins (user_id) values ('%1')"_s.arg(staff));
        testing::sqlAs(
            *m_env, staff,
            u"select public.reply_support_ticket('%1', 'Ya está corregido.')"_s.arg(ticketId));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Ya está corregido."_s) != nullptr; }, 15000));
        QVERIFY(m_ui->find(u"K"_s));
        // One reply makes exactly one notification for Ana, who opened the request.
        QCOMPARE(sql(u"select count(*) from public.notifications where user_id = '%1' and kind = "
                     "'support_reply'"_s.arg(m_ana)),
                 u"1"_s);
        shots(u"ticket"_s);

        // Closing hides the reply box; the list shows the request.
        QVERIFY(press(u"Cerrar solicitud"_s));
        // "Reabrir" shows that the closed status has reached the page; only then does the missing
        // reply box mean anything.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Reabrir"_s) != nullptr; }, 10000));
        QVERIFY(!m_ui->find(u"Respuesta"_s));
        QVERIFY(m_ui->click(u"Todas las solicitudes"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"No carga el calendario"_s); }, 10000));
        shots(u"support"_s);
    }
};

// Unlike the rules test, this one opens windows and needs a GUI application.
QTEST_MAIN(TestAdminUi)
#include "tst_adminui.moc"
