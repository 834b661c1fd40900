// Global search and the person card in the real frame against the local backend: Ctrl+K finds a
// person, a channel and a message with the matches emphasised, Enter on the message opens it
// in its conversation, and the card of the person found starts a direct conversation.
#include "../../../org/tests/peoplefixture.h"
#include "frame_test_plugins.h"
#include "frameapp.h"

#include <QTemporaryDir>
#include <QTest>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

const QString kField = u"Buscar personas, canales y mensajes…"_s;
// The throwaway accounts of the local test backend.
const QString kPassword = u"Prueba-Segura-2027"_s;

QString routerLocation(QObject *root)
{
    for (QObject *o : root->findChildren<QObject *>()) {
        if (QByteArray(o->metaObject()->className()).endsWith("Router"))
            return o->property("location").toString();
    }
    return {};
}

} // namespace

class TestFrameSearch : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;

    QString last(const QString &statement) const
    {
        return m_env->sql(statement).section(u'\n', -1).trimmed();
    }
    QString as(const QString &user, const QString &statement) const
    {
        return testing::sqlAs(*m_env, user, statement).trimmed();
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void findOpenAndChat()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"nora"_s);
        const QString nora = m_env->createUser(mail, kPassword, u"Nora Paz"_s);
        const QString marta = m_env->createUser(testing::BackendEnv::uniqueEmail(u"marta"_s),
                                                kPassword, u"Marta Planells"_s);
        const QString org =
            as(nora, u"select public.create_organization('Lumen SpA', 'Lumen', "
                     "'t-%1')"_s.arg(QUuid::createUuid().toString(QUuid::Id128).left(10)));
        m_env->sql(
            u"insert into public.memberships (org_id, user_id, role_id) select '%1', "
            "'%2', id from public.roles where org_id = '%1' and key = 'worker'"_s.arg(org, marta));
        const QString channel = as(nora, u"select public.create_conversation('%1', 'public', "
                                         "'plan-ventas')"_s.arg(org));
        QVERIFY(!QUuid::fromString(channel).isNull());
        const QString message =
            as(nora, u"insert into public.messages (org_id, conversation_id, sender_id, body) "
                     "values ('%1', '%2', '%3', 'Repasamos el plan & los <b> plazos') "
                     "returning id"_s.arg(org, channel, nora));
        QVERIFY(!QUuid::fromString(message).isNull());

        testing::FrameApp app(*m_env, m_dir.filePath(u"a"_s));
        QVERIFY(app.load());
        QVERIFY(app.signIn(mail, kPassword));
        QVERIFY(
            QuickHarness::waitFor([&] { return app.ui.find(u"Navegación principal"_s); }, 15000));

        // One query, three sections; the "<b>" the message's author typed shows as text.
        app.ui.pressKey(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(QuickHarness::waitFor([&] {
            auto *f = app.ui.find(kField);
            return f && f->hasActiveFocus();
        }));
        QVERIFY(app.ui.typeText(kField, u"plan"_s));
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return app.ui.find(u"Marta Planells"_s) && app.ui.find(u"#plan-ventas"_s) &&
                       app.ui.find(u"Repasamos el plan & los <b> plazos"_s);
            },
            15000));
        // The row and its text share the name; the text carries the markup.
        const auto markup = [&](const QString &name) {
            for (const QQuickItem *item : app.ui.findAll(name)) {
                if (!item->property("text").toString().isEmpty())
                    return item->property("text").toString();
            }
            return QString();
        };
        QCOMPARE(markup(u"Repasamos el plan & los <b> plazos"_s),
                 u"Repasamos el <b>plan</b> &amp; los &lt;b&gt; plazos"_s);
        QCOMPARE(markup(u"#plan-ventas"_s), u"#<b>plan</b>-ventas"_s);
        QCOMPARE(markup(u"Marta Planells"_s), u"Marta <b>Plan</b>ells"_s);
        app.grabSizes(u"search-overlay-frame"_s);

        // Person, channel, message: the third entry opens the message in its conversation.
        app.ui.pressKey(Qt::Key_Down);
        app.ui.pressKey(Qt::Key_Down);
        app.ui.pressKey(Qt::Key_Return);
        QVERIFY(QuickHarness::waitFor([&] { return !app.ui.find(kField); }));
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return routerLocation(app.ui.rootItem()) ==
                       u"/chat/%1?m=%2"_s.arg(channel, message);
            },
            10000));

        // The search opened while the conversation still loads keeps the keyboard: the
        // conversation's own focus on its composer does not take it away.
        app.ui.pressKey(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(QuickHarness::waitFor([&] {
            auto *f = app.ui.find(kField);
            return f && f->hasActiveFocus();
        }));
        QVERIFY(QuickHarness::waitFor(
            [&] {
                QQuickItem *list = app.ui.find(u"Mensajes"_s);
                auto *model = list ? list->property("model").value<QObject *>() : nullptr;
                return model && model->property("conversationId").toString() == channel &&
                       !model->property("loading").toBool();
            },
            10000));
        QTest::qWait(50); // the opened signal is delivered after loading ends
        QVERIFY(app.ui.find(kField) && app.ui.find(kField)->hasActiveFocus());
        app.ui.pressKey(Qt::Key_Escape);
        QVERIFY(QuickHarness::waitFor([&] { return !app.ui.find(kField); }));

        // The person's card starts the direct conversation and opens it.
        app.ui.pressKey(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(QuickHarness::waitFor([&] {
            auto *f = app.ui.find(kField);
            return f && f->hasActiveFocus();
        }));
        QVERIFY(app.ui.typeText(kField, u"planells"_s));
        QVERIFY(QuickHarness::waitFor([&] { return app.ui.find(u"Marta Planells"_s); }, 15000));
        app.ui.pressKey(Qt::Key_Return);
        QVERIFY(QuickHarness::waitFor([&] { return app.ui.find(u"Correo"_s); }, 10000));
        QVERIFY(app.ui.click(u"Chat"_s));
        QString dm;
        QVERIFY(QuickHarness::waitFor(
            [&] {
                dm = last(u"select id from public.conversations where org_id = '%1' and kind = "
                          "'dm'"_s.arg(org));
                return !dm.isEmpty() && routerLocation(app.ui.rootItem()) == u"/chat/"_s + dm;
            },
            10000));
        QCOMPARE(last(u"select count(*) from public.conversation_members where "
                      "conversation_id = '%1' and user_id in ('%2', '%3')"_s.arg(dm, nora, marta)),
                 u"2"_s);
    }
};

QTEST_MAIN(TestFrameSearch)
#include "tst_framesearch.moc"
