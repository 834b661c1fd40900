// The Equipos and Organización screens against the throwaway backend, driven by accessible
// names: an owner builds a department and a team under it, adds a member, opens the team's
// channel twice, adds job titles with a superior, and watches the chart follow a reporting
// line; a worker sees the same read-only. Screenshots land under the build tree.
#include "orgchartitem.h"
#include "peoplefixture.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include <QAccessible>
#include <QJSValue>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

// A static QML plugin must be referenced like this, or the linker can leave it out and the import
// fails at run time.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// Qt Test runs the private slots in declaration order, and the later ones build on the rows the
// earlier ones left. The chart test looks for the unit Operaciones, the directory test counts two
// units and searches for the title Conductor, and the worker test expects Carla to be suspended
// already. Moving or running a slot alone breaks these expectations.
class TestOrgUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds one session file for each client. Members are destroyed in reverse order, so the
    // directory outlives the clients declared below it.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_carla, m_anaMail, m_betoMail;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<testing::Client> m_worker;
    std::unique_ptr<QuickHarness> m_ui;

    // Read from the root item on each call, because workerReadOnly replaces the harness and a
    // stored pointer would dangle.
    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }
    QObject *screen() const { return m_ui->root()->property("screen").value<QObject *>(); }
    QString sql(const QString &q) const { return m_env->sql(q); }

    // Saves four images per name, two sizes in two appearances, for example "org-teams-light-1440"
    // and "org-teams-dark-1024".
    void screenshots(const QString &name)
    {
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            m_ui->window()->resize(size);
            m_ui->rootItem()->setSize(size);
            for (const QString &appearance : {u"light"_s, u"dark"_s}) {
                ui::Theme::instance()->setAppearance(appearance);
                // Leaves 80 ms for the new size and theme to be drawn before the picture is taken.
                QTest::qWait(80);
                QVERIFY(m_ui->grab(u"org-%1-%2-%3"_s.arg(name, appearance).arg(size.width())));
            }
        }
        // The light theme and the large window are restored so that the steps after the
        // screenshots run in the layout they started in.
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui->window()->resize(1440, 900);
        m_ui->rootItem()->setSize(QSize(1440, 900));
    }

    // The combo box of a field (its label carries the same name).
    QQuickItem *choice(const QString &label) const
    {
        // property() gives an invalid QVariant for a property the item does not have, which is how
        // the label is passed over.
        for (QQuickItem *item : m_ui->findAll(label))
            if (item->property("currentIndex").isValid())
                return item;
        return nullptr;
    }
    // Selects the option whose shown text equals `option` exactly. It returns false when the box
    // or the option is not there, so it can also be polled while a list is still loading.
    bool choose(const QString &label, const QString &option)
    {
        QQuickItem *box = choice(label);
        if (!box)
            return false;
        QVariant model = box->property("model");
        // A model written as a JavaScript array can arrive wrapped in a QJSValue and has to be
        // unwrapped before toList() can read its entries.
        if (model.canConvert<QJSValue>())
            model = model.value<QJSValue>().toVariant();
        const QVariantList options = model.toList();
        const QString role = box->property("textRole").toString();
        // With a text role each entry is a map and the value under that role is compared; without
        // one the entry itself is the text.
        for (int i = 0; i < options.size(); ++i)
            if ((role.isEmpty() ? options.at(i).toString()
                                : options.at(i).toMap().value(role).toString()) == option) {
                box->setProperty("currentIndex", i);
                return true;
            }
        return false;
    }
    // Depth-first search that skips invisible items with all their children, so a null result also
    // covers a chart that exists but is not on show.
    org::OrgChartItem *findChart(QQuickItem *item) const
    {
        if (!item || !item->isVisible())
            return nullptr;
        if (auto *c = qobject_cast<org::OrgChartItem *>(item))
            return c;
        for (QQuickItem *child : item->childItems())
            if (auto *c = findChart(child))
                return c;
        return nullptr;
    }
    // Empty while no such row exists, which lets the tests poll it until a unit has been saved.
    // The name goes into the SQL text as it is, so it must not contain a quote.
    QString unitId(const QString &name) const
    {
        return sql(u"select id from public.org_units where org_id = '%1' and name = '%2'"_s.arg(
            m_org, name));
    }

private slots:
    void initTestCase()
    {
        // Registers the task type that the invokable writes return to QML, so it comes before any
        // screen is loaded.
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // Skipping in initTestCase skips every test slot, so the others may use m_env without
        // checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // Fresh addresses let the test run repeatedly against the same backend without colliding
        // with users of earlier runs.
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_carla = m_env->createUser(testing::BackendEnv::uniqueEmail(u"carla"_s),
                                    testing::kPassword, u"Carla Núñez"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        testing::addMember(*m_env, m_org, m_carla, u"worker"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, m_anaMail));
        // The session instance is set before the QML is loaded, so the screens find the signed-in
        // account from the start.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/org-tests/OrgHarness.qml"_s)));
        // This button is absent for a worker, so its appearance shows both that the screen is
        // loaded and that Ana's permissions have arrived.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear equipo"_s) != nullptr; }, 10000));
    }

    void cleanupTestCase()
    {
        // The UI goes first because its screens use the account. The shared instance is then
        // cleared before the clients are destroyed, so it never points at a deleted provider.
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_worker.reset();
        m_client.reset();
    }

    void buildDepartmentAndTeam()
    {
        // Nobody is in a unit yet: "Mis equipos" gives way to "Todos".
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"No hay unidades aquí"_s) != nullptr; }, 10000));
        screenshots(u"teams-empty"_s);
        QVERIFY(m_ui->find(u"Archivados"_s)); // the tab of those who manage the structure

        QVERIFY(m_ui->click(u"Crear equipo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nueva unidad"_s) != nullptr; }));
        // The dialog's open state lives in the URL, which is why the second unit below can be
        // started by navigating to the same query.
        QCOMPARE(router()->queryValue(u"nuevo"_s), u"1"_s);
        QVERIFY(m_ui->click(u"Departamento"_s));
        QTest::qWait(150);
        screenshots(u"editor"_s);
        // Too short a name stays in the dialog with its message.
        QVERIFY(m_ui->typeText(u"Nombre"_s, u" O "_s));
        QVERIFY(m_ui->click(u"Crear"_s));
        // The typed " O " has three characters, so the message appears only if the surrounding
        // spaces are not counted.
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"El nombre debe tener al menos 2 caracteres."_s); }));
        // Assigning the property replaces the rejected text left in the field.
        m_ui->require(u"Nombre"_s)->setProperty("text", u"Operaciones"_s);
        QVERIFY(choose(u"Responsable"_s, u"Carla Núñez"_s));
        QVERIFY(m_ui->click(u"Color violet"_s));
        QVERIFY(m_ui->click(u"Icono truck"_s));
        QVERIFY(m_ui->click(u"Crear"_s));
        // The row is awaited first because its id is needed to know which path the app should move
        // to.
        QVERIFY(m_ui->waitFor([&] { return !unitId(u"Operaciones"_s).isEmpty(); }, 10000));
        const QString ops = unitId(u"Operaciones"_s);
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/equipos/"_s + ops; }, 10000));
        QCOMPARE(
            sql(u"select kind || '|' || color || '|' || icon from public.org_units where id = '%1'"_s
                    .arg(ops)),
            u"department|violet|truck"_s);
        // The lead chosen at creation is a member at once.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Miembros (1)"_s) != nullptr; }, 10000));

        router()->navigate(u"/equipos?nuevo=1"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Nueva unidad"_s) != nullptr; }));
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"Logística & Flota"_s));
        // Options here show the kind label before the name, so the whole text is needed for a
        // match.
        QVERIFY(choose(u"Depende de"_s, u"Departamento: Operaciones"_s));
        QVERIFY(m_ui->click(u"Crear"_s));
        QVERIFY(m_ui->waitFor([&] { return !unitId(u"Logística & Flota"_s).isEmpty(); }, 10000));
        const QString team = unitId(u"Logística & Flota"_s);
        // Joining a boolean to text in PostgreSQL writes it out as "true", not "t". No kind was
        // clicked this time, so the check also covers "team" as the dialog's default.
        QCOMPARE(
            sql(u"select kind || '|' || (parent_id = '%2') from public.org_units where id = '%1'"_s
                    .arg(team, ops)),
            u"team|true"_s);
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/equipos/"_s + team; }, 10000));
        // No lead was chosen for this unit, and its creator is not made a member on her own.
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Esta unidad aún no tiene miembros."_s) != nullptr; }, 10000));

        // Add Beto and Ana herself.
        QVERIFY(m_ui->click(u"Añadir"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Añadir a Logística & Flota"_s) != nullptr; }));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s) != nullptr; }));
        QVERIFY(m_ui->click(u"Beto Lagos"_s));
        QVERIFY(m_ui->click(u"Ana Díaz"_s));
        QTest::qWait(100);
        screenshots(u"add-members"_s);
        // The page button that opened the dialog has the same name, so the first match is taken;
        // it has to be the dialog's button for the message below to appear.
        QVERIFY(m_ui->click(m_ui->findAll(u"Añadir"_s).first()));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"2 persona(s) añadida(s)"_s) != nullptr; },
                              10000));
        QCOMPARE(
            sql(u"select count(*) from public.org_unit_members where unit_id = '%1'"_s.arg(team)),
            u"2"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Miembros (2)"_s) != nullptr; }, 10000));
        // One's own row has no remove button; Beto's has.
        QCOMPARE(m_ui->findAll(u"Quitar del equipo"_s).size(), 1);
        screenshots(u"unit-page"_s);

        // The channel is created once, then joined.
        QVERIFY(m_ui->click(u"Canal"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path().startsWith(u"/chat/"_s); }, 10000));
        // "/chat/" has six characters, so the rest of the path is the conversation id.
        const QString conv = router()->path().mid(6);
        // The name is what unitChannelName makes of "Logística & Flota". The conversation's kind
        // is "department" even though the unit is a team.
        QCOMPARE(
            sql(u"select name || '|' || kind || '|' || (unit_id = '%2') from public.conversations where id = '%1'"_s
                    .arg(conv, team)),
            u"logistica-flota|department|true"_s);
        router()->navigate(u"/equipos/"_s + team);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Canal"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->click(u"Canal"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/chat/"_s + conv; }, 10000));
        // The path alone would not reveal a second channel row, so the rows are counted too.
        QCOMPARE(sql(u"select count(*) from public.conversations where unit_id = '%1'"_s.arg(team)),
                 u"1"_s);

        // The list now shows both on "Mis equipos" (Ana is a member of the team).
        router()->navigate(u"/equipos"_s);
        // Only the team is looked for: Carla is the lead and sole member of Operaciones, so
        // filterUnits leaves that unit out of Ana's Mine tab.
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Logística & Flota"_s) != nullptr; }, 10000));
        screenshots(u"teams"_s);
    }

    void jobTitlesAndChart()
    {
        router()->navigate(u"/organizacion?tab=estructura"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cargos"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Operaciones"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->find(u"No hay cargos definidos."_s));
        QVERIFY(
            m_ui->typeText(u"Nuevo cargo, p. ej. Jefa de Operaciones"_s, u"Jefa de Operaciones"_s));
        // The first title is submitted with Return and the second with the button, so both ways
        // are exercised.
        m_ui->pressKey(Qt::Key_Return);
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Eliminar cargo Jefa de Operaciones"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->typeText(u"Nuevo cargo, p. ej. Jefa de Operaciones"_s, u"Conductor"_s));
        // The entry is the title's name with a prefix before it, the form titleChoices builds.
        QVERIFY(choose(u"Cargo superior"_s, u"Reporta a: Jefa de Operaciones"_s));
        QVERIFY(m_ui->click(u"Añadir"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Eliminar cargo Conductor"_s) != nullptr; },
                              10000));
        // The inner join drops titles without a superior, so the one expected line also shows that
        // Jefa de Operaciones reports to nobody.
        QCOMPARE(
            sql(u"select t.name || '>' || s.name from public.job_titles t join public.job_titles s on s.id = t.reports_to_id where t.org_id = '%1'"_s
                    .arg(m_org)),
            u"Conductor>Jefa de Operaciones"_s);
        screenshots(u"structure"_s);

        // Nobody reports to anybody yet: the chart explains itself and lists everyone loose.
        QVERIFY(m_ui->click(u"Organigrama"_s));
        // The result is kept in a variable so that a picture can be saved before QVERIFY leaves
        // the function.
        const bool shown =
            m_ui->waitFor([&] { return findChart(m_ui->rootItem()) != nullptr; }, 10000);
        if (!shown)
            m_ui->grab(u"org-chart-missing"_s);
        QVERIFY(shown);
        org::OrgChartItem *c = findChart(m_ui->rootItem());
        // The three are Ana, Beto and Carla, none of whom has a manager yet.
        QVERIFY(m_ui->waitFor([&] { return c->lonerCount() == 3; }, 10000));
        QVERIFY(c->showNote());
        QCOMPARE(router()->queryValue(u"tab"_s), u"organigrama"_s);

        // The member-editing function sets "Reporta a"; the roster follows its feed.
        const QString conductor = sql(
            u"select id from public.job_titles where org_id = '%1' and name = 'Conductor'"_s.arg(
                m_org));
        // The row is changed directly in the database, so the open chart can learn of it only
        // through the feed; hence the longer wait that follows.
        sql(u"update public.memberships set manager_user_id = '%2', job_title_id = '%3' where org_id = '%1' and user_id = '%4'"_s
                .arg(m_org, m_ana, conductor, m_beto));
        // All three people keep a card; Ana and Beto are now linked, which leaves Carla as the
        // only loose one.
        QVERIFY(m_ui->waitFor(
            [&] { return !c->showNote() && c->cardCount() == 3 && c->lonerCount() == 1; }, 15000));
        QVERIFY(!c->cardRect(m_beto).isEmpty());
        // The y axis grows downwards, so this places Beto wholly below Ana.
        QVERIFY(c->cardRect(m_beto).top() > c->cardRect(m_ana).bottom());
        screenshots(u"chart"_s);

        // Ctrl+wheel zooms around the pointer; a plain wheel does not.
        const QPointF at = c->mapToScene(QPointF(200, 150));
        const auto wheel = [&](Qt::KeyboardModifiers mods) {
            // An angle delta of 240 is two notches of an ordinary wheel, at 120 each.
            QWheelEvent e(at, m_ui->window()->mapToGlobal(at), QPoint(), QPoint(0, 240),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
            // sendEvent delivers the event before it returns, so the unchanged zoom can be
            // compared right after the plain wheel.
            QCoreApplication::sendEvent(m_ui->window(), &e);
        };
        wheel(Qt::NoModifier);
        QCOMPARE(c->zoom(), 1.0);
        wheel(Qt::ControlModifier);
        QVERIFY(m_ui->waitFor([&] { return c->zoom() > 1.2; }));
        QVERIFY(m_ui->click(u"Tamaño real"_s));
        QVERIFY(m_ui->waitFor([&] { return qFuzzyCompare(c->zoom(), 1.0); }));

        // Folding Ana's branch hides Beto; finding him unfolds it again.
        c->toggle(m_ana);
        // A folded person has no place in the layout, and cardRect returns an empty rectangle.
        QVERIFY(c->cardRect(m_beto).isEmpty());
        QVERIFY(m_ui->typeText(u"Buscar en el organigrama"_s, u"beto"_s));
        m_ui->pressKey(Qt::Key_Return);
        QVERIFY(m_ui->waitFor([&] { return c->highlightedId() == m_beto; }));
        QVERIFY(!c->cardRect(m_beto).isEmpty());

        // A card opens the person; closing keeps the tab.
        const QRectF r = c->cardRect(m_beto);
        // cardRect is in the chart's content coordinates, so the scroll offset is taken off before
        // mapping to the scene: a centre at x 500 with viewX 120 lies at 380 within the item.
        m_ui->clickAt(
            c->mapToScene(QPointF(r.center().x() - c->viewX(), r.center().y() - c->viewY())));
        QVERIFY(m_ui->waitFor([&] { return router()->queryValue(u"persona"_s) == m_beto; }));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Rol en la app"_s) != nullptr; }));
        m_ui->pressKey(Qt::Key_Escape);
        QVERIFY(m_ui->waitFor([&] { return router()->queryValue(u"persona"_s).isEmpty(); }));
        // Escape removes only the person from the query and leaves the rest of the URL alone.
        QCOMPARE(router()->queryValue(u"tab"_s), u"organigrama"_s);
    }

    void directory()
    {
        router()->navigate(u"/organizacion"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"3 de 3"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->find(u"Invitar"_s));
        QVERIFY(m_ui->find(u"3 personas · 2 unidades"_s));
        // The upper-case text is lowered by directoryMatches and found in "Conductor", the title
        // Beto received in the chart test.
        QVERIFY(m_ui->typeText(u"Buscar por nombre, correo o cargo"_s, u"CONDUC"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"1 de 3"_s) != nullptr; }));
        QVERIFY(m_ui->find(u"Beto Lagos"_s));
        // The filters are combined, so the search is cleared first; otherwise Beto's title and
        // Carla's unit would leave nobody.
        m_ui->require(u"Buscar por nombre, correo o cargo"_s)->setProperty("text", QString());
        QVERIFY(choose(u"Filtrar por unidad"_s, u"Operaciones"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"1 de 3"_s) != nullptr; })); // Carla, the lead
        QVERIFY(choose(u"Filtrar por unidad"_s, u"Todas las unidades"_s));
        // The role filter lists the company's roles after "Todos los roles".
        QVERIFY(
            m_ui->waitFor([&] { return choose(u"Filtrar por rol"_s, u"Colaborador"_s); }, 5000));
        // Beto and Carla were added as workers, while Ana holds the owner role.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"2 de 3"_s) != nullptr; }));
        QVERIFY(choose(u"Filtrar por rol"_s, u"Todos los roles"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"3 de 3"_s) != nullptr; }));
        // A suspended person is listed for the owner, with the total unchanged.
        sql(u"update public.memberships set status = 'suspended' where org_id = '%1' and user_id = '%2'"_s
                .arg(m_org, m_carla));
        // This change also bypasses the UI and has to arrive through the feed. Carla stays
        // suspended for the worker test.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Suspendido"_s) != nullptr; }, 15000));
        QVERIFY(m_ui->find(u"3 de 3"_s));
        screenshots(u"directory"_s);
    }

    // A worker browses the same screens without any of the managing actions.
    void workerReadOnly()
    {
        // The old UI is destroyed before the shared session changes to Beto's, so none of Ana's
        // screens see the switch. Her client stays alive until cleanupTestCase.
        m_ui.reset();
        m_worker = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"beto.json"_s));
        QVERIFY(testing::signIn(*m_worker, m_betoMail));
        account::SessionProvider::setInstance(&m_worker->account);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/org-tests/OrgHarness.qml"_s)));
        // Beto was added to this team earlier. Waiting for it first gives the absence checks below
        // their meaning, since a screen still loading would pass them too.
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Logística & Flota"_s) != nullptr; }, 10000));
        QVERIFY(!m_ui->find(u"Crear equipo"_s));
        QVERIFY(!m_ui->find(u"Archivados"_s));

        router()->navigate(u"/equipos/"_s + unitId(u"Logística & Flota"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Canal"_s) != nullptr; }, 10000));
        // QVERIFY2 prints the name that was found, which tells the four iterations apart in a
        // failure.
        for (const QString &hidden :
             {u"Editar"_s, u"Archivar"_s, u"Añadir"_s, u"Quitar del equipo"_s})
            QVERIFY2(!m_ui->find(hidden), qPrintable(hidden));

        router()->navigate(u"/organizacion"_s);
        // Carla is suspended: hidden from a worker, still counted in the total.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"2 de 3"_s) != nullptr; }, 10000));
        QVERIFY(!m_ui->find(u"Invitar"_s));
        QVERIFY(!m_ui->find(u"Carla Núñez"_s));
        // Opens the tab by clicking, whereas the owner's test reached it through the URL.
        QVERIFY(m_ui->click(u"Estructura y cargos"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Operaciones"_s) != nullptr; }, 10000));
        QVERIFY(!m_ui->find(u"Nueva unidad"_s));
        QVERIFY(!m_ui->find(u"Eliminar cargo Conductor"_s));
        QVERIFY(!m_ui->find(u"Nuevo cargo, p. ej. Jefa de Operaciones"_s));
        QVERIFY(m_ui->click(u"Organigrama"_s));
        QVERIFY(m_ui->waitFor([&] { return findChart(m_ui->rootItem()) != nullptr; }, 10000));
        org::OrgChartItem *c = findChart(m_ui->rootItem());
        // The chart item can exist before its people are loaded, so Beto's card is awaited before
        // the picture is taken.
        QVERIFY(m_ui->waitFor([&] { return !c->cardRect(m_beto).isEmpty(); }, 10000));
        screenshots(u"worker-chart"_s);

        // With a screen reader on, every visible card and pill has an accessible stand-in.
        QVERIFY(!m_ui->find(u"Beto Lagos, Conductor"_s));
        QAccessible::setActive(true);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos, Conductor"_s) != nullptr; }));
        // The button's name changes with the branch: it reads "Ocultar" while unfolded and
        // "Mostrar" once folded, so each click also confirms the state it starts from.
        QVERIFY(m_ui->click(u"Ocultar equipo de Ana Díaz"_s));
        QVERIFY(m_ui->waitFor([&] { return c->cardRect(m_beto).isEmpty(); }));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos, Conductor"_s) == nullptr; }));
        QVERIFY(m_ui->click(u"Mostrar equipo de Ana Díaz"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos, Conductor"_s) != nullptr; }));
        // Accessibility is a setting of the whole process, so it is switched off again.
        QAccessible::setActive(false);
    }
};

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestOrgUi)
#include "tst_orgui.moc"
