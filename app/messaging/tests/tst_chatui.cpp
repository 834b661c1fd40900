// The Chat screen and its dialogs against the throwaway backend, driven by accessible names;
// screenshots land under the build tree.
#include "../../org/tests/peoplefixture.h"
#include "conversationlist.h"
#include "conversationtimeline.h"
#include "peopleroster.h"
#include "realtimechannel.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MessagingPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_FilesPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

class TestChatUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_anaMail, m_dm, m_browsable, m_long;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;

    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }

    QString rpc(const QString &userId, const QString &call)
    {
        return testing::sqlAs(*m_env, userId, u"select "_s + call);
    }

    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"chat-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
    }

    static bool showsText(QQuickItem *root, const QString &text)
    {
        if (root->isVisible() && root->property("text").toString() == text)
            return true;
        for (QQuickItem *child : root->childItems()) {
            if (showsText(child, text))
                return true;
        }
        return false;
    }
    bool showsText(const QString &text) const
    {
        return showsText(m_ui->window()->contentItem(), text);
    }
    // A visible item whose text holds every one of `parts` (rich text included).
    static QQuickItem *textHolding(QQuickItem *root, const QStringList &parts)
    {
        if (root->isVisible()) {
            const QString text = root->property("text").toString();
            if (!text.isEmpty() && std::all_of(parts.begin(), parts.end(),
                                               [&](const QString &p) { return text.contains(p); }))
                return root;
        }
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *hit = textHolding(child, parts))
                return hit;
        }
        return nullptr;
    }

    QQuickItem *rowOf(QQuickItem *list, const QString &messageId) const
    {
        auto *timeline = list->property("model").value<messaging::ConversationTimeline *>();
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                  Q_ARG(int, timeline->indexOf(messageId)));
        return row;
    }

private slots:
    void initTestCase()
    {
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        const QString carla = m_env->createUser(testing::BackendEnv::uniqueEmail(u"carla"_s),
                                                testing::kPassword, u"Carla Ruiz"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        testing::addMember(*m_env, m_org, carla, u"worker"_s);
        // What Ana finds: two channels (one muted with news), a direct conversation with news,
        // an unnamed group, and a channel of Beto's she has not joined.
        const QString general =
            rpc(m_ana, u"public.create_conversation('%1', 'public', 'general')"_s.arg(m_org));
        const QString quiet =
            rpc(m_ana,
                u"public.create_conversation('%1', 'private', 'avisos', array['%2']::uuid[])"_s.arg(
                    m_org, m_beto));
        m_dm = rpc(m_ana, u"public.get_or_create_dm('%1', '%2')"_s.arg(m_org, m_beto));
        rpc(m_beto,
            u"public.create_conversation('%1', 'group', null, array['%2', '%3']::uuid[])"_s.arg(
                m_org, m_ana, carla));
        m_browsable = rpc(
            m_beto,
            u"public.create_conversation('%1', 'public', 'ventas-sur', '{}', null, 'Clientes del sur')"_s
                .arg(m_org));
        QVERIFY(!general.isEmpty() && !quiet.isEmpty() && !m_dm.isEmpty() &&
                !m_browsable.isEmpty());
        m_env->sql(
            u"update public.conversation_members set muted = true where conversation_id = '%1' and user_id = '%2'"_s
                .arg(quiet, m_ana));
        for (const QString &conv : {quiet, m_dm, m_dm}) {
            m_env->sql(
                u"insert into public.messages (org_id, conversation_id, sender_id, body) values ('%1', '%2', '%3', 'Hola')"_s
                    .arg(m_org, conv, m_beto));
        }

        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, m_anaMail));
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1280, 800));
        QVERIFY(m_ui->load(QUrl(u"qrc:/chat-tests/ChatHarness.qml"_s)));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"general"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s) != nullptr; }, 10000));
    }

    void cleanupTestCase()
    {
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    // Sections, rows, the Explorar count, the empty right pane.
    void listAndEmptyPane()
    {
        QVERIFY(m_ui->find(u"Canales"_s));
        QVERIFY(m_ui->find(u"Mensajes directos y grupos"_s));
        QVERIFY(m_ui->find(u"avisos"_s));
        QVERIFY(m_ui->find(u"Grupo"_s));
        QVERIFY(m_ui->find(u"Explorar (1)"_s));
        QVERIFY(!m_ui->find(u"ventas-sur"_s)); // not joined: only counted
        QVERIFY(m_ui->find(u"Elige una conversación"_s));
        // The direct conversation shows its pill; the muted channel its time instead.
        QVERIFY(m_ui->find(u"2"_s));
        QVERIFY(!m_ui->find(u"1"_s));
        screenshots(u"list"_s);
    }

    void newChannelValidatesThenCreates()
    {
        QVERIFY(m_ui->click(u"Nuevo canal"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear canal"_s) != nullptr; }));
        QTest::qWait(250);
        QVERIFY(m_ui->find(u"Público"_s)->isEnabled());
        QVERIFY(m_ui->find(u"Departamento"_s)->isEnabled()); // the owner manages channels
        screenshots(u"new-channel"_s);
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"#"_s));
        QVERIFY(m_ui->click(u"Crear canal"_s));
        QVERIFY(m_ui->waitFor([&] {
            return m_ui->find(u"El nombre debe tener al menos 2 caracteres."_s) != nullptr;
        }));
        QVERIFY(m_ui->click(u"Departamento"_s));
        m_ui->require(u"Nombre"_s)->setProperty("text", u""_s);
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"Finanzas"_s));
        QVERIFY(m_ui->click(u"Crear canal"_s));
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Elige el departamento, área o equipo."_s) != nullptr; }));

        QVERIFY(m_ui->click(u"Público"_s));
        m_ui->require(u"Nombre"_s)->setProperty("text", u""_s);
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"  Proyecto Andes 2025!!"_s));
        QVERIFY(m_ui->click(u"Crear canal"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path().startsWith(u"/chat/"_s); }, 5000));
        const QString id = router()->path().mid(6);
        QCOMPARE(m_env->sql(u"select name from public.conversations where id = '%1'"_s.arg(id)),
                 u"proyecto-andes-2025"_s);
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"proyecto-andes-2025"_s) != nullptr; }, 5000));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Crear canal"_s); }));
    }

    void browseAndJoin()
    {
        QVERIFY(m_ui->click(u"Explorar (1)"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Unirme"_s) != nullptr; }));
        QVERIFY(showsText(u"Clientes del sur"_s));
        QVERIFY(showsText(u"Buscar canales"_s)); // the placeholder of the empty search field
        QTest::qWait(250);
        screenshots(u"browser"_s);
        QVERIFY(m_ui->typeText(u"Buscar canales"_s, u"zzz"_s));
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"No hay más canales disponibles"_s) != nullptr; }));
        m_ui->require(u"Buscar canales"_s)->setProperty("text", u"SUR"_s);
        QVERIFY(m_ui->click(u"Unirme"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/chat/"_s + m_browsable; }, 5000));
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"ventas-sur"_s) != nullptr && !m_ui->find(u"Explorar (1)"_s);
            },
            5000));
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Explorar canales"_s); }));
    }

    // One person chosen opens the existing direct conversation.
    void newMessageOpensExistingDirect()
    {
        QVERIFY(m_ui->click(u"Nuevo mensaje"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Abrir conversación"_s) != nullptr; }));
        QVERIFY(!m_ui->find(u"Abrir conversación"_s)->isEnabled());
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s) != nullptr; }));
        QVERIFY(!m_ui->find(u"Ana Díaz"_s)); // oneself left out
        QVERIFY(m_ui->click(m_ui->findAll(u"Beto Lagos"_s).first()));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"1 seleccionada(s)"_s) != nullptr; }));
        QVERIFY(m_ui->click(u"Carla Ruiz"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear grupo"_s) != nullptr; }));
        QVERIFY(m_ui->find(u"Nombre del grupo (opcional)"_s));
        QTest::qWait(250);
        screenshots(u"new-message"_s);
        QVERIFY(m_ui->click(m_ui->findAll(u"Carla Ruiz"_s).first()));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Abrir conversación"_s) != nullptr; }));
        QVERIFY(m_ui->click(u"Abrir conversación"_s));
        QVERIFY(m_ui->waitFor([&] { return router()->path() == u"/chat/"_s + m_dm; }, 5000));
        QVERIFY(m_ui->waitFor(
            [&] { return !m_ui->find(u"Crear grupo"_s) && !m_ui->find(u"Abrir conversación"_s); }));
        // The dialog gave the focus back to its opener; the conversation takes it.
        QVERIFY(m_ui->waitFor(
            [&] {
                QQuickItem *input = m_ui->find(u"Mensaje"_s);
                return input && input->hasActiveFocus();
            },
            5000));
    }

    // A channel with history: header actions, day dividers, a reply quote, reactions, an
    // edited and a deleted message, the start of history; pictures in both appearances.
    void conversationView()
    {
        const QString general = m_env->sql(
            u"select id from public.conversations where org_id = '%1' and name = 'general'"_s.arg(
                m_org));
        const auto insert = [&](const QString &sender, const QString &body, const QString &ago,
                                const QString &extra = {}) {
            const QString cols = extra.isEmpty() ? QString() : u", "_s + extra.section(u'=', 0, 0);
            const QString vals = extra.isEmpty() ? QString() : u", "_s + extra.section(u'=', 1);
            return m_env->sql(
                u"insert into public.messages (org_id, conversation_id, sender_id, body, "
                u"created_at%5) "
                "values ('%1', '%2', '%3', '%4', now() - interval '%6'%7) returning id"_s.arg(
                    m_org, general, sender, body, cols, ago, vals));
        };
        insert(m_beto, u"¿Quién trae el informe del trimestre?"_s, u"1 day 2 hours"_s);
        const QString question =
            insert(m_beto, u"Lo necesito antes del viernes."_s, u"1 day 1 hour 58 minutes"_s);
        insert(m_ana, u"Yo lo traigo, está casi listo."_s, u"20 minutes"_s,
               u"parent_id='%1'"_s.arg(question));
        const QString edited = insert(m_ana, u"Subo también las cifras de ventas."_s,
                                      u"19 minutes"_s, u"edited_at=now()"_s);
        const QString deleted = insert(m_beto, QString(), u"10 minutes"_s, u"deleted_at=now()"_s);
        const QString last = insert(m_beto, u"¡Gracias, Ana!"_s, u"5 minutes"_s);
        m_env->sql(
            u"insert into public.message_reactions (message_id, user_id, emoji) values ('%1', '%2', '👍'), ('%1', '%3', '👍'), ('%1', '%3', '🎉')"_s
                .arg(last, m_ana, m_beto));

        router()->navigate(u"/chat/"_s + general);
        // "(editado)" follows the text on its line.
        QVERIFY(m_ui->waitFor(
            [&] {
                return textHolding(m_ui->window()->contentItem(),
                                   {u"Subo también las cifras de ventas."_s, u"(editado)"_s}) !=
                       nullptr;
            },
            8000));
        for (const QString &label :
             {u"Silenciar"_s, u"Miembros"_s, u"Ajustes"_s, u"Salir de la conversación"_s})
            QVERIFY2(m_ui->find(label), qPrintable(label));
        QVERIFY(showsText(u"Mensaje eliminado"_s));
        QVERIFY(showsText(u"Lo necesito antes del viernes."_s));
        QVERIFY(showsText(u"Mensaje para #general"_s)); // the composer's placeholder
        {
            // A deleted message is the text alone: no name, no time, no avatar.
            QQuickItem *gone = rowOf(m_ui->require(u"Mensajes"_s), deleted);
            QVERIFY(gone);
            QVERIFY(showsText(gone, u"Mensaje eliminado"_s));
            QVERIFY(!showsText(gone, u"Beto Lagos"_s));
        }
        QVERIFY(showsText(u"Bienvenido a #general"_s));
        QVERIFY(showsText(u"Este es el inicio del historial."_s));
        QVERIFY(m_ui->find(u"👍 2"_s));
        QTest::qWait(300);
        screenshots(u"conversation"_s);

        // Editing in place: the box holds the body; Enter stores the trimmed text.
        QQuickItem *list = m_ui->require(u"Mensajes"_s);
        auto *timeline = list->property("model").value<messaging::ConversationTimeline *>();
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                  Q_ARG(int, timeline->indexOf(edited)));
        QVERIFY(row);
        QMetaObject::invokeMethod(row, "startEdit");
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar mensaje"_s) != nullptr; }));
        QQuickItem *box = m_ui->find(u"Editar mensaje"_s);
        QCOMPARE(box->property("text").toString(), u"Subo también las cifras de ventas."_s);
        QVERIFY(box->hasActiveFocus());
        box->setProperty("text", u"  Subo las cifras el lunes. "_s);
        m_ui->pressKey(Qt::Key_Return);
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Editar mensaje"_s); }));
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_env->sql(u"select body from public.messages where id = '%1'"_s.arg(
                           edited)) == u"Subo las cifras el lunes."_s;
            },
            5000));
    }

    // At the bottom the timeline stays at the bottom while the last row grows (a reaction
    // arrives) and when a new message comes in.
    void timelineFollowsTheBottom()
    {
        const QString general = m_env->sql(
            u"select id from public.conversations where org_id = '%1' and name = 'general'"_s.arg(
                m_org));
        QQuickItem *list = m_ui->require(u"Mensajes"_s);
        auto *timeline = list->property("model").value<messaging::ConversationTimeline *>();
        QCOMPARE(timeline->conversationId(), general);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QVERIFY(m_ui->waitFor([&] { return list->property("atYEnd").toBool(); }, 3000));
        const QString last =
            m_env->sql(u"insert into public.messages (org_id, conversation_id, sender_id, body) "
                       u"values ('%1', '%2', '%3', "
                       "'Una línea nueva\nque ocupa\nvarias líneas') returning id"_s.arg(
                           m_org, general, m_beto));
        QVERIFY(m_ui->waitFor(
            [&] { return showsText(u"Una línea nueva\nque ocupa\nvarias líneas"_s); }, 5000));
        QVERIFY(m_ui->waitFor([&] { return list->property("atYEnd").toBool(); }, 3000));

        m_env->sql(
            u"insert into public.message_reactions (message_id, user_id, emoji) values ('%1', '%2', '🙌')"_s
                .arg(last, m_beto));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"🙌 1"_s) != nullptr; }, 5000));
        QVERIFY(m_ui->waitFor([&] { return list->property("atYEnd").toBool(); }, 3000));
    }

    // A direct conversation: no members or leave buttons; "Visto" once the partner has read.
    void directConversationSeen()
    {
        m_env->sql(
            u"insert into public.messages (org_id, conversation_id, sender_id, body) values ('%1', '%2', '%3', 'Hablamos luego')"_s
                .arg(m_org, m_dm, m_ana));
        m_env->sql(
            u"update public.conversation_members set last_read_at = now() + interval '1 minute' "
            "where conversation_id = '%1' and user_id = '%2'"_s.arg(m_dm, m_beto));
        router()->navigate(u"/chat/"_s + m_dm);
        QVERIFY(m_ui->waitFor([&] { return showsText(u"Visto"_s); }, 8000));
        QVERIFY(m_ui->find(u"Silenciar"_s));
        QVERIFY(!m_ui->find(u"Miembros"_s));
        QVERIFY(!m_ui->find(u"Salir de la conversación"_s));
        QVERIFY(showsText(u"Conversación con Beto Lagos"_s));
        QTest::qWait(300);
        screenshots(u"direct"_s);
    }

    // Opening with `m` centres the target in the timeline.
    void jumpCentresTarget()
    {
        const QString conv =
            rpc(m_ana, u"public.create_conversation('%1', 'public', 'saltos')"_s.arg(m_org));
        m_long = conv;
        {
            // The seed reaches a probe through the change feed before the view subscribes;
            // otherwise the view would take the seeded rows for live messages.
            messaging::ConversationTimeline probe(&m_client->account, nullptr);
            probe.setConversationId(conv);
            QVERIFY(m_ui->waitFor(
                [&] {
                    return !probe.loading() && probe.channel() &&
                           probe.channel()->state() == backend::RealtimeChannel::State::Joined;
                },
                10000));
            m_env->sql(
                u"insert into public.messages (org_id, conversation_id, sender_id, body, "
                u"created_at) "
                "select '%1', '%2', '%3', 'Mensaje ' || g, now() - make_interval(mins => 121 - g) "
                "from generate_series(1, 120) g"_s.arg(m_org, conv, m_beto));
            QVERIFY(m_ui->waitFor([&] { return probe.rowCount() == 120; }, 20000));
        }
        const QString target = m_env->sql(
            u"select id from public.messages where conversation_id = '%1' and body = 'Mensaje 90'"_s
                .arg(conv));
        router()->navigate(u"/chat/"_s + conv + u"?m="_s + target);
        QQuickItem *list = nullptr;
        QVERIFY(m_ui->waitFor(
            [&] {
                list = m_ui->find(u"Mensajes"_s);
                auto *t = list ? list->property("model").value<messaging::ConversationTimeline *>()
                               : nullptr;
                return t && t->jumpTargetId() == target && !t->loading();
            },
            8000));
        auto *timeline = list->property("model").value<messaging::ConversationTimeline *>();
        const int index = timeline->indexOf(target);
        QVERIFY(index > 0);
        QQuickItem *item = nullptr;
        const auto centred = [&] {
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                                      Q_ARG(int, index));
            if (!item)
                return false;
            const QPointF centre = item->mapToItem(list, QPointF(0, item->height() / 2));
            return std::abs(centre.y() - list->height() / 2) <= 2;
        };
        QVERIFY(m_ui->waitFor(centred, 5000));
        QVERIFY(item->property("outlined").toBool());
        screenshots(u"jump"_s);

        // Opened normally the view sits at the end; reaching the top loads the older page and
        // the message that was first stays exactly where it was, to the pixel.
        router()->navigate(u"/chat/"_s + conv);
        QVERIFY(m_ui->waitFor(
            [&] {
                return !timeline->loading() && timeline->jumpTargetId().isEmpty() &&
                       timeline->rowCount() == 50;
            },
            8000));
        QVERIFY(m_ui->waitFor([&] { return list->property("atYEnd").toBool(); }, 3000));
        const QString first =
            timeline->index(0).data(messaging::ConversationTimeline::IdRole).toString();
        const auto yOf = [&](const QString &id) {
            QQuickItem *it = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, it),
                                      Q_ARG(int, timeline->indexOf(id)));
            return it ? it->mapToItem(list, QPointF(0, 0)).y() : -1e9;
        };
        // What the user sees at the top is read at once, before the event loop can deliver the
        // older page. The top of a long list is an estimate until its first rows are laid out, so
        // the first loaded message itself may sit just above the view (and not be built yet).
        // Like a user going up until the older page starts: each step lays out the rows there,
        // which can move the estimated top further up.
        QVERIFY(m_ui->waitFor(
            [&] {
                list->setProperty("contentY", list->property("originY"));
                return timeline->loadingOlder() || timeline->rowCount() > 50;
            },
            5000));
        QVERIFY(timeline->rowCount() == 50);
        QMetaObject::invokeMethod(list, "forceLayout");
        QString top;
        for (double y = 1; top.isEmpty() && y < list->height(); y += 8) {
            int i = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, i), Q_ARG(qreal, 10),
                                      Q_ARG(qreal, list->property("contentY").toDouble() + y));
            if (i >= 0)
                top = timeline->index(i).data(messaging::ConversationTimeline::IdRole).toString();
        }
        QVERIFY(!top.isEmpty());
        const double before = yOf(top);
        QVERIFY(before > -1e9);
        QVERIFY(m_ui->waitFor(
            [&] { return timeline->rowCount() == 100 && !timeline->loadingOlder(); }, 5000));
        QVERIFY(timeline->indexOf(first) == 50);
        QTest::qWait(100);
        QVERIFY2(std::abs(yOf(top) - before) < 0.5,
                 qPrintable(u"%1 -> %2"_s.arg(before).arg(yOf(top))));
    }

    // Delegates are reused: an open edit box belongs to its message. Scrolled away it shows on
    // no other message; scrolled back it is there again with what was typed.
    void editBoxStaysWithItsMessage()
    {
        router()->navigate(u"/chat/"_s + m_long);
        QQuickItem *list = m_ui->require(u"Mensajes"_s);
        auto *timeline = list->property("model").value<messaging::ConversationTimeline *>();
        QVERIFY(m_ui->waitFor(
            [&] {
                return timeline->conversationId() == m_long && !timeline->loading() &&
                       timeline->rowCount() > 0;
            },
            8000));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        const QString last = timeline->index(timeline->rowCount() - 1)
                                 .data(messaging::ConversationTimeline::IdRole)
                                 .toString();
        QVERIFY(m_ui->waitFor([&] { return rowOf(list, last) != nullptr; }, 3000));
        // An edit box inside the visible part of the timeline, and the message it edits.
        const auto boxOnScreen = [&]() -> std::pair<QQuickItem *, QString> {
            for (QQuickItem *box : m_ui->findAll(u"Editar mensaje"_s)) {
                const double y = box->mapToItem(list, QPointF(0, 0)).y();
                if (y + box->height() <= 0 || y >= list->height())
                    continue; // a pooled or cached row out of sight
                QQuickItem *row = box;
                while (row && !row->property("messageId").isValid())
                    row = row->parentItem();
                return {box, row ? row->property("messageId").toString() : QString()};
            }
            return {nullptr, QString()};
        };
        QMetaObject::invokeMethod(rowOf(list, last), "startEdit");
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar mensaje"_s) != nullptr; }));
        m_ui->require(u"Editar mensaje"_s)->setProperty("text", u"Mensaje 120, corregido"_s);
        // Opening the box brings its row into view a moment later: let that happen first.
        double settled = -1e9;
        QVERIFY(m_ui->waitFor([&] {
            const double y = list->property("contentY").toDouble();
            const bool still = y == settled;
            settled = y;
            return still;
        }));

        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        const QString first =
            timeline->index(0).data(messaging::ConversationTimeline::IdRole).toString();
        QVERIFY(m_ui->waitFor(
            [&] { return rowOf(list, first) != nullptr && rowOf(list, last) == nullptr; }, 5000));
        QVERIFY(m_ui->waitFor([&] { return !timeline->loadingOlder(); }, 5000));
        QCOMPARE(boxOnScreen().first, nullptr);

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QVERIFY(m_ui->waitFor([&] { return boxOnScreen().first != nullptr; }, 5000));
        QCOMPARE(boxOnScreen().second, last);
        QCOMPARE(boxOnScreen().first->property("text").toString(), u"Mensaje 120, corregido"_s);
        QMetaObject::invokeMethod(rowOf(list, last), "stopEdit");
        QVERIFY(m_ui->waitFor([&] { return !m_ui->find(u"Editar mensaje"_s); }));
    }

    // The members dialog of a channel Ana created: "Creador", "(tú)", "Quitar" for others.
    void membersOfAChannel()
    {
        const QString avisos = m_env->sql(
            u"select id from public.conversations where org_id = '%1' and name = 'avisos'"_s.arg(
                m_org));
        router()->navigate(u"/chat/"_s + avisos);
        // The previous conversation's header answers to the same names until this one is loaded.
        QVERIFY(m_ui->waitFor(
            [&] {
                QQuickItem *list = m_ui->find(u"Mensajes"_s);
                auto *t = list ? list->property("model").value<messaging::ConversationTimeline *>()
                               : nullptr;
                return t && t->conversationId() == avisos && !t->loading();
            },
            10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Ajustes"_s) != nullptr; }, 5000));
        QVERIFY(m_ui->click(u"Miembros"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Miembros (2)"_s) != nullptr; }, 10000));
        QVERIFY(showsText(u"Ana Díaz (tú)"_s));
        QVERIFY(showsText(u"Creador"_s));
        QCOMPARE(m_ui->findAll(u"Quitar"_s).size(), 1);
        QTest::qWait(250);
        screenshots(u"members"_s);
        QVERIFY(m_ui->click(u"Añadir personas"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Volver"_s) != nullptr; }));
        QVERIFY(!m_ui->find(u"Beto Lagos (tú)"_s));
        QVERIFY(m_ui->click(m_ui->findAll(u"Carla Ruiz"_s).first()));
        QVERIFY(m_ui->click(u"Añadir"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Miembros (3)"_s) != nullptr; }, 5000));
        m_ui->pressKey(Qt::Key_Escape);
    }

    // The settings fields keep what the user types while the list refetches; "Guardar"
    // reloads the view (header, composer placeholder) and the list.
    void settingsKeepTypingAndReloadTheView()
    {
        const QString avisos = m_env->sql(
            u"select id from public.conversations where org_id = '%1' and name = 'avisos'"_s.arg(
                m_org));
        router()->navigate(u"/chat/"_s + avisos);
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Ajustes"_s) != nullptr && !m_ui->find(u"Miembros (3)"_s); },
            5000));
        QVERIFY(m_ui->click(u"Ajustes"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Tema"_s) != nullptr; }));
        QQuickItem *name = m_ui->require(u"Nombre"_s);
        QCOMPARE(name->property("text").toString(), u"avisos"_s);
        name->setProperty("text", QString());
        QVERIFY(m_ui->typeText(name, u"Avisos Internos"_s));

        auto *list = m_ui->root()->findChild<messaging::ConversationList *>();
        QVERIFY(list);
        QSignalSpy fetched(list, &messaging::ConversationList::fetched);
        m_env->sql(
            u"insert into public.messages (org_id, conversation_id, sender_id, body) values ('%1', '%2', '%3', 'Otra cosa')"_s
                .arg(m_org, m_dm, m_beto));
        QVERIFY(fetched.wait(10000));
        QCOMPARE(name->property("text").toString(), u"Avisos Internos"_s);

        QVERIFY(m_ui->click(u"Guardar"_s));
        QVERIFY(m_ui->waitFor(
            [&] {
                return showsText(u"avisos-internos"_s) &&
                       showsText(u"Mensaje para #avisos-internos"_s);
            },
            5000));
        QCOMPARE(m_env->sql(u"select name from public.conversations where id = '%1'"_s.arg(avisos)),
                 u"avisos-internos"_s);
    }
};

QTEST_MAIN(TestChatUi)
#include "tst_chatui.moc"
