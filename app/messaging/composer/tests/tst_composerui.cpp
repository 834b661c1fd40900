// The composer, message body and attachment views against the throwaway backend: mentions
// picked from suggestions, drafts, upload before send, thumbnails from signed URLs and
// downloads. Screenshots land under the build tree.
#include "../../../org/tests/peoplefixture.h"
#include "composerstate.h"
#include "dialogservice.h"
#include "shellservices.h"
#include "theme.h"
#include "uitesting.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Runs the real QML composer in a window against a local backend, and checks results in three
// places: the text box and state object, the rows in the database, and what the composer hands
// over through its submitted signal. The set-up creates the users, organisation and private
// conversation once, and all tests share them together with one window. The tests therefore depend
// on their order: each one leaves the text box, files and storage quota as the next expects them,
// and the descriptors stored by the upload test are drawn later. Work that runs asynchronously is
// awaited with waitFor, which keeps checking a condition up to a time limit.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_MessagingPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

class TestComposerUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the test files, the shell's data and the client's session file, and removes them all
    // when the test object goes.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_conv;
    std::unique_ptr<shell::ShellServices> m_shell;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;
    // Addresses the app wanted to open, in encoded form. They are collected by the launcher set in
    // initTestCase, so no browser starts.
    QStringList m_opened;
    // The last message handed over by the composer. Tests clear it first, because an empty map is
    // how they tell that nothing was sent.
    QVariantMap m_sent;
    QVariantList m_stored; // descriptors of the message with attachments

    QObject *composer() const { return m_ui->root()->property("composer").value<QObject *>(); }
    // Fetches the state object through the QML properties on each call, so it is the very object
    // the view works with. Calls on it act like actions of the user interface.
    messaging::composer::ComposerState *state() const
    {
        return composer()->property("stateObject").value<messaging::composer::ComposerState *>();
    }
    QQuickItem *input() const { return m_ui->require(u"Mensaje"_s); }
    QString inputText() const { return input()->property("text").toString(); }

    // Takes a picture in both appearances and always ends in light, since the other tests start
    // from there. The short wait runs the event loop so that the window can repaint in the new
    // colours. A failed check in here ends just this helper, but still marks the test as failed.
    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"composer-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
    }
    // Reads the texts now in the toast model. The service is shared by the whole process, so a
    // toast from an earlier test is still listed until it times out or is cleared.
    QStringList toasts() const
    {
        auto *model = ui::DialogService::instance()->toasts();
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->data(model->index(i), ui::ToastModel::TextRole).toString();
        return out;
    }
    // The file is closed when the function returns, so its bytes are on disk before anyone uses
    // the path. A file with empty content is still created, which the upload test relies on.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // Skipping in initTestCase skips every test of the class, so the tests below can use m_env
        // without checking it again.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString mail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        // The third user joins the organisation but not the conversation created below. Her name
        // also contains "be", which makes her the person a wrong suggestion list would show.
        const QString bea = m_env->createUser(testing::BackendEnv::uniqueEmail(u"bea"_s),
                                              testing::kPassword, u"Beatriz Soto"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        testing::addMember(*m_env, m_org, bea, u"worker"_s);
        m_conv = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'private', 'proyecto', array['%2']::uuid[])"_s
                .arg(m_org, m_beto));
        // The new id comes back as text, and an empty one means the conversation was not created.
        // Stopping here is clearer than failing later in each test.
        QVERIFY(!m_conv.isEmpty());

        m_shell = std::make_unique<shell::ShellServices>(m_dir.filePath(u"shell"_s));
        // Answering true tells the app that the address was opened. The encoded form is kept so
        // that a test can check escapes such as %20 in the file name.
        m_shell->opener()->setLauncher([this](const QUrl &url) {
            m_opened << QString::fromUtf8(url.toEncoded());
            return true;
        });
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, mail));
        // The provider is only lent a pointer to the account inside m_client. It has to be set
        // before the QML loads, and taken back before the client is destroyed.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(900, 640));
        const QVariantList members{
            QVariantMap{{u"user_id"_s, m_ana}, {u"full_name"_s, u"Ana Díaz"_s}},
            QVariantMap{{u"user_id"_s, m_beto}, {u"full_name"_s, u"Beto Lagos"_s}}};
        QVERIFY(m_ui->load(QUrl(u"qrc:/composer-tests/ComposerHarness.qml"_s),
                           {{u"conversationId"_s, m_conv}, {u"members"_s, members}}));
        // The signal is declared in QML, so C++ has no member pointer for it and the connection
        // must name signal and slot as strings.
        connect(composer(), SIGNAL(submitted(QVariant)), this, SLOT(onSubmitted(QVariant)));
        // Waits until all three people are in the roster. Before that, a missing suggestion would
        // prove nothing: the third user could be absent just because she had not been loaded yet.
        QVERIFY(m_ui->waitFor(
            [&] {
                return org::PeopleHub::instance()->roster() &&
                       org::PeopleHub::instance()->roster()->entries().size() == 3;
            },
            10000));
    }

    void cleanupTestCase()
    {
        // The window goes first, as its objects still use the session and the shell services. Next
        // the provider lets go of the account, and only then may the client that owns it be
        // destroyed. Resetting a null pointer does nothing, so this also holds when the set-up
        // stopped early.
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
        m_shell.reset();
    }

    // "@be" offers only the private channel's member (not Beatriz, who is not in it); Enter picks;
    // Shift+Enter breaks the line; the draft follows every change; Enter sends and clears it.
    void mentionDraftAndSend()
    {
        QSignalSpy typing(composer(), SIGNAL(typing()));
        // Both other users match "be", so seeing just one of them shows that the membership of the
        // private channel was applied and not merely the text of the query.
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"Hola @be"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s) != nullptr; }));
        QVERIFY(!m_ui->find(u"Beatriz Soto"_s));
        screenshots(u"suggestions"_s);
        // With the list open, Return picks the highlighted person and sends nothing. The same key
        // sends the message further down, once the list is closed.
        m_ui->pressKey(Qt::Key_Return);
        QCOMPARE(inputText(), u"Hola @Beto Lagos "_s);
        QVERIFY(!m_ui->find(u"Sugerencias"_s));
        m_ui->pressKey(Qt::Key_Return, Qt::ShiftModifier);
        QVERIFY(m_ui->typeText(input(), u"¿vienes?"_s));
        // The line break lands after the space added by the pick, which shows that the caret was
        // moved to the end of the inserted name.
        QCOMPARE(inputText(), u"Hola @Beto Lagos \n¿vienes?"_s);
        QCOMPARE(m_shell->sessionStore()->get(u"korvi-draft:"_s + m_conv).toString(), inputText());
        // This counts on everything since the first key, the screenshots included, taking less
        // than the 2500 ms interval. A longer step added above would allow a second signal.
        QCOMPARE(typing.size(), 1); // throttled: one signal for the whole burst
        screenshots(u"typed"_s);

        m_ui->pressKey(Qt::Key_Return);
        QVERIFY(m_ui->waitFor([&] { return !m_sent.isEmpty(); }));
        QCOMPARE(m_sent.value(u"body"_s).toString(), u"Hola @Beto Lagos \n¿vienes?"_s);
        // The mention goes out as the user's id, while the body carries the name. It was picked
        // before more text was typed, so the pick must outlast later edits.
        QCOMPARE(m_sent.value(u"mentions"_s).toStringList(), QStringList{m_beto});
        QCOMPARE(m_sent.value(u"attachments"_s).toList().size(), 0);
        QCOMPARE(inputText(), QString());
        // The draft is removed as part of sending; if it stayed, the sent text would return on the
        // next visit to this conversation.
        QVERIFY(!m_shell->sessionStore()->contains(u"korvi-draft:"_s + m_conv));
        m_sent.clear();
        m_ui->pressKey(Qt::Key_Return); // nothing to send
        QVERIFY(m_sent.isEmpty());
    }

    // A press on a suggestion picks it and the text box keeps the focus; each conversation has
    // its own draft, back when it is opened again; the box takes at most 8000 characters.
    void pointerPickDraftsAndLimit()
    {
        // "lag" is the start of the surname, not of the full name, so this also covers a match in
        // the middle.
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"@lag"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Beto Lagos"_s) != nullptr; }));
        QVERIFY(m_ui->click(u"Beto Lagos"_s));
        QCOMPARE(inputText(), u"@Beto Lagos "_s);
        QCOMPARE(m_ui->focusedItem(), input());
        QCOMPARE(state()->pickedIds(), QStringList{m_beto});

        // No such conversation exists in the backend. For drafts the id is only a key in the local
        // store, so a random one is enough.
        const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_ui->root()->setProperty("conversationId", other);
        QCOMPARE(inputText(), QString());
        // Picked people belong to one conversation. The text comes back from the draft on return,
        // so the two are kept in different ways.
        QVERIFY(state()->pickedIds().isEmpty()); // nothing carries over
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"otra cosa"_s));
        m_ui->root()->setProperty("conversationId", m_conv);
        QCOMPARE(inputText(), u"@Beto Lagos "_s);
        m_ui->root()->setProperty("conversationId", other);
        QCOMPARE(inputText(), u"otra cosa"_s);

        // Setting the property goes round the keyboard, so the limit has to hold for text from any
        // source: of 8005 characters the first 8000 remain.
        input()->setProperty("text", QString(8005, u'a'));
        QCOMPARE(inputText().size(), 8000);
        input()->setProperty("text", QString());
        m_ui->root()->setProperty("conversationId", m_conv);
        // An emptied box removes the draft instead of storing an empty one. This also leaves the
        // shared conversation blank for the next test.
        input()->setProperty("text", QString());
        QVERIFY(!m_shell->sessionStore()->contains(u"korvi-draft:"_s + m_conv));
    }

    // Files are stored before the hand-over, which carries their descriptors in order.
    void uploadsBeforeSend()
    {
        m_sent.clear();
        QImage img(640, 360, QImage::Format_RGB32);
        img.fill(QColor(30, 120, 200));
        const QString png = m_dir.filePath(u"plano.png"_s);
        QVERIFY(img.save(png));
        const QString pdf = writeFile(u"acta final.pdf"_s, QByteArray(3000, 'p'));
        const QString empty = writeFile(u"vacío.txt"_s, {});
        // Three files go in and two stay: the empty one is dropped, and the returned toast text is
        // empty because that happens silently.
        QCOMPARE(state()->addUrls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(pdf),
                                   QUrl::fromLocalFile(empty)}),
                 QString());
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"acta final.pdf"_s) != nullptr; }));
        QCOMPARE(state()->files().size(), 2);
        screenshots(u"chips"_s);

        QVERIFY(m_ui->click(u"Enviar"_s));
        // The signal comes only after both files are stored, so this wait covers the whole upload
        // and has a longer limit than the others.
        QVERIFY(m_ui->waitFor([&] { return !m_sent.isEmpty(); }, 15000));
        const QVariantList atts = m_sent.value(u"attachments"_s).toList();
        QCOMPARE(atts.size(), 2);
        // Files alone are enough for a message; the body is then empty.
        QCOMPARE(m_sent.value(u"body"_s).toString(), QString());
        const QVariantMap first = atts.at(0).toMap();
        QCOMPARE(first.value(u"name"_s).toString(), u"plano.png"_s);
        QCOMPARE(first.value(u"mime"_s).toString(), u"image/png"_s);
        QCOMPARE(atts.at(1).toMap().value(u"size"_s).toLongLong(), 3000);
        for (const QVariant &a : atts) {
            // Each descriptor must point to a row that is finished and limited to the
            // conversation. Reading it straight after the hand-over shows that the upload was
            // complete by then.
            QCOMPARE(
                m_env->sql(
                    u"select status || ' ' || visibility from public.files where id = '%1'"_s.arg(
                        a.toMap().value(u"file_id"_s).toString())),
                u"ready conversation"_s);
        }
        QCOMPARE(state()->files().size(), 0);
        QVERIFY(!state()->uploading());
        // Kept for rendersTheMessage, which draws these two attachments and so cannot run without
        // this test.
        m_stored = atts;
    }

    // Moving to another conversation while the files upload: the message still goes, with its
    // files, to the conversation it was written in; nothing is handed to the one now on screen,
    // and the new conversation's composer is not blocked.
    void uploadFinishesInItsOwnConversation()
    {
        m_sent.clear();
        // This one really exists in the backend, with the same members. The message could
        // therefore be stored there by mistake, which the count at the end rules out.
        const QString other = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'private', 'otra-cosa', array['%2']::uuid[])"_s
                .arg(m_org, m_beto));
        QCOMPARE(state()->addUrls(
                     {QUrl::fromLocalFile(writeFile(u"informe.pdf"_s, QByteArray(200000, 'x')))}),
                 QString());
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"va con el informe"_s));
        QVERIFY(m_ui->click(u"Enviar"_s));
        // The upload has to be still running at this point, or the switch below would test
        // nothing. After the switch the flag is false, because it describes the conversation on
        // screen and not the work left behind.
        QVERIFY(state()->uploading());
        m_ui->root()->setProperty("conversationId", other);
        QVERIFY(!state()->uploading());
        QCOMPARE(state()->files().size(), 0);
        // The row is looked for in the first conversation, with its text and exactly one
        // attachment. The composer has to store this message by itself, since submitted is not
        // emitted for it and m_sent stays empty.
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_env->sql(
                           u"select count(*) from public.messages where conversation_id = '%1' "
                           u"and body = 'va con el informe' and jsonb_array_length(attachments) = 1"_s
                               .arg(m_conv)) == u"1"_s;
            },
            15000));
        QVERIFY(m_sent.isEmpty());
        QCOMPARE(
            m_env->sql(
                u"select count(*) from public.messages where conversation_id = '%1'"_s.arg(other)),
            u"0"_s);
        m_ui->root()->setProperty("conversationId", m_conv);
        input()->setProperty("text", QString());
    }

    // Moving on while the files upload, and the second is refused: the user is told, and the
    // first, already stored, is removed again (row and object); no message goes anywhere, and
    // the text stays in its conversation's draft.
    void abandonedFailedUploadTakesBackItsFiles()
    {
        m_sent.clear();
        const QString other = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'private', 'tercera', array['%2']::uuid[])"_s
                .arg(m_org, m_beto));
        // Room for the first file only.
        m_env->sql(u"insert into public.files (org_id, name, size_bytes, storage_path, "
                   u"uploaded_by, visibility, status) "
                   "select '%1', 'relleno.bin', s.org_quota_bytes - public.org_storage_used('%1') "
                   "- 100, '%1/relleno', '%2', 'org', 'ready' "
                   "from public.storage_settings s"_s.arg(m_org, m_ana));
        // Counts the stored objects under the organisation's folder. QString::arg leaves the
        // doubled percent sign alone, and in LIKE two of them match the same as one.
        const QString objects =
            u"select count(*) from storage.objects where bucket_id = 'org-files' and name like "
            u"'%1/%%'"_s.arg(m_org);
        // Objects from earlier tests are still there, so the check compares with this number and
        // not with zero.
        const QString objectsBefore = m_env->sql(objects);
        // The filler row leaves exactly 100 bytes of the quota. The first file has 5 bytes and
        // fits, the second has 5000 and is refused, so the failure comes with one file already
        // stored.
        QCOMPARE(state()->addUrls(
                     {QUrl::fromLocalFile(writeFile(u"primero.txt"_s, "corto")),
                      QUrl::fromLocalFile(writeFile(u"segundo.pdf"_s, QByteArray(5000, 's')))}),
                 QString());
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"dos anexos"_s));
        QVERIFY(m_ui->click(u"Enviar"_s));
        QVERIFY(state()->uploading());
        m_ui->root()->setProperty("conversationId", other);
        // The quota text goes on with the company's figures.
        const auto told = [&] {
            const QStringList found =
                toasts().filter(u"No se envió el mensaje con archivos de otra conversación. "
                                u"No queda espacio para «segundo.pdf»."_s);
            // The figures in the middle are left open; only the start and the end of the text are
            // fixed. A size of 1 also makes sure that the user is told once.
            return found.size() == 1 &&
                   found.first().endsWith(u" El texto sigue en su borrador."_s);
        };
        QVERIFY(m_ui->waitFor(told, 15000));
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_env->sql(u"select count(*) from public.files where org_id = '%1' and "
                                  u"name in ('primero.txt', 'segundo.pdf')"_s.arg(m_org)) == u"0"_s;
            },
            15000));
        // This is read once, without waiting, as soon as the file rows are gone. The stored object
        // therefore has to be removed no later than its row.
        QCOMPARE(m_env->sql(objects), objectsBefore);
        QCOMPARE(m_env->sql(u"select count(*) from public.messages where body = 'dos anexos'"_s),
                 u"0"_s);
        QVERIFY(m_sent.isEmpty());
        // The filler row must go, or later uploads in this organisation would be refused too.
        m_env->sql(
            u"delete from public.files where org_id = '%1' and name = 'relleno.bin'"_s.arg(m_org));
        m_ui->root()->setProperty("conversationId", m_conv);
        // The text was never sent, so its draft is still in the store and fills the box again. The
        // test then clears it for the next one.
        QCOMPARE(inputText(), u"dos anexos"_s);
        input()->setProperty("text", QString());
        // The long toast sits over the composer until it times out.
        QVERIFY(m_ui->waitFor([&] { return toasts().isEmpty(); }, 15000));
    }

    // A refused upload (the company is out of space) sends nothing and keeps text and files.
    void failedUploadKeepsEverything()
    {
        m_sent.clear();
        // This time the filler takes all that is left of the quota, so even a file of 5 bytes is
        // refused.
        m_env->sql(u"insert into public.files (org_id, name, size_bytes, storage_path, "
                   u"uploaded_by, visibility, status) "
                   "select '%1', 'relleno.bin', s.org_quota_bytes - public.org_storage_used('%1'), "
                   "'%1/relleno', '%2', 'org', 'ready' "
                   "from public.storage_settings s"_s.arg(m_org, m_ana));
        QCOMPARE(state()->addUrls({QUrl::fromLocalFile(writeFile(u"anexo.pdf"_s, "12345"))}),
                 QString());
        QVERIFY(m_ui->typeText(u"Mensaje"_s, u"con anexo"_s));
        QVERIFY(m_ui->click(u"Enviar"_s));
        QVERIFY(m_ui->waitFor(
            [&] { return !toasts().filter(u"No queda espacio para «anexo.pdf»."_s).isEmpty(); },
            10000));
        // The toast can appear before the state is released, so the end of the upload is awaited
        // separately. Otherwise the checks on text and files could run halfway.
        QVERIFY(m_ui->waitFor([&] { return !state()->uploading(); }));
        QVERIFY(m_sent.isEmpty());
        QCOMPARE(inputText(), u"con anexo"_s);
        QCOMPARE(state()->files().size(), 1);
        m_env->sql(
            u"delete from public.files where org_id = '%1' and name = 'relleno.bin'"_s.arg(m_org));
        // The file was kept for another try, so it has to be taken out by hand to leave the
        // selection empty.
        state()->removeFile(0);
        input()->setProperty("text", QString());
    }

    // The sent message as the timeline draws it: the picked mention as a chip, a typed name as
    // plain text, the link without its final period; the image from its signed URL and the
    // file card that downloads under its name.
    void rendersTheMessage()
    {
        QVERIFY(!m_stored.isEmpty());
        ui::DialogService::instance()->toasts()->clear();
        QObject *root = m_ui->root();
        root->setProperty(
            "body",
            u"Listo @Beto Lagos, revisa https://korvi.test/plan. Gracias @Ana Díaz <b>ya</b>\nsaludos"_s);
        // Only one of the two names in the body belongs to an id in this list. The other is also
        // in the roster, but must stay plain text because nobody picked it.
        root->setProperty("mentions", QStringList{m_beto});
        root->setProperty("attachments", m_stored);
        // The item is found by the raw body, while its text property holds the generated HTML. The
        // two have to be kept apart when the view is changed.
        QQuickItem *body = m_ui->require(
            u"Listo @Beto Lagos, revisa https://korvi.test/plan. Gracias @Ana Díaz <b>ya</b>\nsaludos"_s);
        const QString html = body->property("text").toString();
        QVERIFY(html.contains(u">@Beto Lagos</span>"_s));
        QVERIFY(!html.contains(u">@Ana Díaz</span>"_s));
        QVERIFY(html.contains(u"<a href=\"https://korvi.test/plan\""_s));
        QVERIFY(html.contains(u"&lt;b&gt;ya&lt;/b&gt;<br>"_s));
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::RichText));
        QVERIFY(m_ui->waitFor(
            [&] {
                auto *img = m_ui->find(u"plano.png"_s);
                return img && img->width() > 300; // the thumbnail replaced its placeholder
            },
            10000));
        screenshots(u"message"_s);

        // The click asks for a signed address first and opens it afterwards, so the result arrives
        // through the launcher some time later.
        QVERIFY(m_ui->click(u"acta final.pdf"_s));
        QVERIFY(m_ui->waitFor([&] { return !m_opened.isEmpty(); }, 10000));
        QVERIFY2(m_opened.last().contains(u"token="_s), qPrintable(m_opened.last()));
        // The space in the name is encoded as %20, and the download parameter comes last, after
        // the token.
        QVERIFY(m_opened.last().endsWith(u"&download=acta%20final.pdf"_s));

        // Without mentions or links the body is plain text, markup and all.
        const QString plain = u"Sin enlaces <b>ni</b> menciones\r\n@Beto Lagos"_s;
        root->setProperty("mentions", QStringList{});
        root->setProperty("body", plain);
        body = m_ui->require(plain);
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::PlainText));
        // The line ending \r\n comes back as \n, and the markup is unchanged. The name stays text
        // because the list of mentions was emptied before.
        QCOMPARE(body->property("text").toString(),
                 u"Sin enlaces <b>ni</b> menciones\n@Beto Lagos"_s);
    }

    void noAccessToast()
    {
        // Neither a cache nor an opener is set, so the object uses the app's own. It must stay in
        // scope during the wait, because the request is answered asynchronously.
        messaging::composer::AttachmentLinks links;
        links.open(u"%1/no-existe.pdf"_s.arg(m_org), u"x.pdf"_s);
        QVERIFY(m_ui->waitFor(
            [&] { return toasts().contains(u"No tienes acceso a este archivo."_s); }, 10000));
    }

    // The banner quotes the target's sender and body ("archivo" without one); its button and
    // Escape cancel it.
    void replyBanner()
    {
        ui::DialogService::instance()->toasts()->clear();
        QSignalSpy cancelled(composer(), SIGNAL(replyCancelled()));
        // An empty body is the case with nothing to quote. Setting the target also moves the focus
        // to the text box, which is checked below.
        composer()->setProperty("replyTo",
                                QVariantMap{{u"sender_id"_s, m_beto}, {u"body"_s, QString()}});
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Cancelar respuesta"_s) != nullptr; }));
        QVERIFY(m_ui->focusedItem() == input());
        screenshots(u"reply"_s);
        QVERIFY(m_ui->click(u"Cancelar respuesta"_s));
        QCOMPARE(cancelled.size(), 1);
        input()->forceActiveFocus();
        m_ui->pressKey(Qt::Key_Escape);
        // Cancelling only emits the signal and leaves replyTo as it is, so the banner is still
        // there for Escape to cancel a second time. Clearing the property is up to the owner, here
        // the last line.
        QCOMPARE(cancelled.size(), 2);
        composer()->setProperty("replyTo", QVariant());
    }

    // Qt Test runs only slots without parameters, so this one is not taken for a test although it
    // stands among them. It replaces m_sent, so just the latest message is kept.
    void onSubmitted(const QVariant &message) { m_sent = message.toMap(); }
};

QTEST_MAIN(TestComposerUi)
#include "tst_composerui.moc"
