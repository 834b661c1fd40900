// The upload protocol against the throwaway backend: a stored conversation file, the clean-up
// after a failed store and after a failed confirmation (nothing left behind), a batch stopped by
// the company quota, and the usage figures.
#include "../../org/tests/peoplefixture.h"
#include "uploader.h"
#include "uploads.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace korvi;
using namespace korvi::files;
using namespace Qt::Literals::StringLiterals;

// The tests share the user, company, conversation and client made in initTestCase, and Qt Test
// runs the slots in the order they are declared. The quota test has to stay last: it fills the
// company almost to its limit and ends by deleting every file row the company has.
class TestUploads : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the local files to upload and the path handed to the client. It is declared before
    // m_client, so it outlives the client even without cleanupTestCase.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_conv;
    std::unique_ptr<testing::Client> m_client;

    // Writes `size` bytes of 'k' and returns the path even when the file can't be opened. The file
    // then counts as missing or empty, so the upload or describeUrls turns it down and the calling
    // test fails there.
    QString localFile(const QString &name, qint64 size)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, 'k'));
        return path;
    }
    // `where` is pasted into the statement as it is, and the count comes back as text, hence the
    // comparisons with "0" and "1".
    QString count(const QString &where)
    {
        return m_env->sql(u"select count(*) from public.files where "_s + where);
    }
    // Matches the whole object name, so a path and the same path with a suffix are counted apart.
    QString objects(const QString &path)
    {
        return m_env->sql(
            u"select count(*) from storage.objects where bucket_id = 'org-files' and name = '%1'"_s
                .arg(path));
    }

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips the whole class, so the other tests may use m_env and
        // m_client without checking them.
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        const QString mail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        m_conv = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'private', 'proyecto')"_s.arg(m_org));
        // Later statements are built from these ids; an empty one would make their results
        // meaningless, so the run stops here.
        QVERIFY(!m_org.isEmpty() && !m_conv.isEmpty());
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, mail));
    }
    void cleanupTestCase() { m_client.reset(); }

    // Stored under the conversation, ready, with its object; a file of no known type travels as
    // application/octet-stream while its descriptor keeps an empty type.
    void storesAConversationFile()
    {
        // The type is looked up by extension alone. Nothing is registered for "zzq", so the type
        // stays empty although the content is plain text.
        LocalFile file = LocalFile::fromPath(localFile(u"notas.zzq"_s, 700));
        QCOMPARE(file.mime, QString());
        QList<UploadStage> stages;
        UploadOptions options;
        // uploadFile calls the hook directly between its steps, so the list ends up in protocol
        // order. The captured locals live long enough because waitFor blocks until the task ends.
        options.onStage = [&](UploadStage s, const QString &) { stages << s; };
        const UploadOutcome out = QCoro::waitFor(uploadFile(
            &m_client->backend, m_org, file, UploadTarget::conversation(m_conv), options));
        QVERIFY2(out.ok(), qPrintable(out.error.message));
        const AttachmentDescriptor &d = *out.descriptor;
        QCOMPARE(d.name, u"notas.zzq"_s);
        QCOMPARE(d.size, 700);
        QCOMPARE(d.mime, QString());
        QVERIFY(!d.path.contains(u"notas"_s)); // paths carry ids only
        QCOMPARE(stages, (QList<UploadStage>{UploadStage::Reserved, UploadStage::Stored,
                                             UploadStage::Confirmed}));
        // Joining with || gives null as soon as one column is null, so a single comparison also
        // catches a column left unset.
        QCOMPARE(
            m_env->sql(u"select status || ' ' || visibility || ' ' || conversation_id || ' ' || "
                       "mime_type from public.files where id = '%1'"_s.arg(d.fileId)),
            u"ready conversation %1 application/octet-stream"_s.arg(m_conv));
        QCOMPARE(objects(d.path), u"1"_s);
        const QJsonObject json = d.toJson();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
        // order toJson() writes them.
        QCOMPARE(json.keys(),
                 (QStringList{u"file_id"_s, u"mime"_s, u"name"_s, u"path"_s, u"size"_s}));
    }

    // The store is refused (the reservation no longer owns the path it handed out): the row is
    // purged and no object exists.
    void storeFailureLeavesNothing()
    {
        QString fileId, path;
        UploadOptions options;
        // uploadFile has already copied the path when this hook runs. Changing the row here makes
        // the two disagree, so the store is refused while the reservation itself is still there to
        // be purged.
        options.onStage = [&](UploadStage s, const QString &id) {
            if (s != UploadStage::Reserved)
                return;
            fileId = id;
            // Read before the update, since afterwards the column holds the name with '.x'.
            path = m_env->sql(u"select storage_path from public.files where id = '%1'"_s.arg(id));
            m_env->sql(
                u"update public.files set storage_path = storage_path || '.x' where id = '%1'"_s
                    .arg(id));
        };
        const UploadOutcome out = QCoro::waitFor(uploadFile(
            &m_client->backend, m_org, LocalFile::fromPath(localFile(u"plano.pdf"_s, 64)),
            UploadTarget::space(u"org"_s), options));
        QVERIFY(!out.ok());
        // A failed store gets uploadFile's own sentence with the file name, not the text of the
        // storage error.
        QCOMPARE(out.error.message, u"No se pudo subir «plano.pdf». Inténtalo de nuevo."_s);
        QCOMPARE(out.error.code, UploadError::Code::Other);
        // Proves that the hook ran; without it the zero counts below would say nothing.
        QVERIFY(!fileId.isEmpty() && !path.isEmpty());
        QCOMPARE(count(u"id = '%1'"_s.arg(fileId)), u"0"_s);
        QCOMPARE(objects(path), u"0"_s);
        // Both names are checked, as the object could have landed under the old path or the
        // changed one.
        QCOMPARE(objects(path + u".x"_s), u"0"_s);
    }

    // The confirmation is refused after the bytes were stored: the object is removed, then the
    // row, and the backend's text is the error.
    void confirmFailureLeavesNothing()
    {
        QString fileId, path;
        UploadOptions options;
        options.onStage = [&](UploadStage s, const QString &id) {
            if (s != UploadStage::Stored)
                return;
            fileId = id;
            path = m_env->sql(u"select storage_path from public.files where id = '%1'"_s.arg(id));
            // Shows the object exists at this point, so the zero at the end means it was removed
            // and not that it was never stored. A failing QCOMPARE leaves only the lambda, but the
            // test is still marked as failed.
            QCOMPARE(objects(path), u"1"_s);
            // The row now claims 1 byte while 50 are stored, which makes the confirmation refuse
            // the file.
            m_env->sql(u"update public.files set size_bytes = 1 where id = '%1'"_s.arg(id));
        };
        const UploadOutcome out = QCoro::waitFor(
            uploadFile(&m_client->backend, m_org, LocalFile::fromPath(localFile(u"acta.txt"_s, 50)),
                       UploadTarget::conversation(m_conv), options));
        QVERIFY(!out.ok());
        QCOMPARE(out.error.message,
                 u"El archivo guardado es mayor que el reservado. Vuelve a subirlo."_s);
        QVERIFY(!fileId.isEmpty());
        QCOMPARE(count(u"id = '%1'"_s.arg(fileId)), u"0"_s);
        QCOMPARE(objects(path), u"0"_s);
    }

    // A cancel between steps undoes what exists so far.
    void cancelAfterStoreLeavesNothing()
    {
        auto cancelled = std::make_shared<bool>(false);
        QString fileId;
        UploadOptions options;
        options.cancelled = cancelled;
        // The flag is raised inside the Stored hook and uploadFile looks at it right after the
        // hook returns, so the confirmation is never requested and both object and row have to go.
        options.onStage = [&](UploadStage s, const QString &id) {
            fileId = id;
            if (s == UploadStage::Stored)
                *cancelled = true;
        };
        const UploadOutcome out = QCoro::waitFor(
            uploadFile(&m_client->backend, m_org, LocalFile::fromPath(localFile(u"c.txt"_s, 9)),
                       UploadTarget::space(u"private"_s), options));
        QVERIFY(!out.ok() && out.error.cancelled);
        QCOMPARE(count(u"id = '%1'"_s.arg(fileId)), u"0"_s);
        // The hook doesn't read the path here, so the search goes by the prefix of company and
        // file id. QString::arg leaves the double percent alone, and LIKE treats two wildcards
        // like one.
        QCOMPARE(m_env->sql(u"select count(*) from storage.objects where name like '%1/%2%%'"_s.arg(
                     m_org, fileId)),
                 u"0"_s);
    }

    // With 100 bytes left, a batch of three stores the first, stops at the second with the
    // backend's quota text, and never reserves the third; the usage counts the trash.
    void quotaStopsTheBatch()
    {
        const qint64 quota =
            m_env->sql(u"select org_quota_bytes from public.storage_settings"_s).toLongLong();
        // Includes what earlier tests left behind, so the filler below leaves exactly 100 bytes
        // whatever ran before.
        const QString used = m_env->sql(u"select public.org_storage_used('%1')"_s.arg(m_org));
        // The filler is a row without an object. If 700 bytes are in use it claims quota - 800,
        // which brings the total to quota - 100. Then uno.txt (60) fits and leaves 40, dos.txt
        // (60) doesn't fit, and tres.txt (10) would fit but must not be tried.
        m_env->sql(
            u"insert into public.files (org_id, name, size_bytes, storage_path, uploaded_by, "
            "visibility, status) values ('%1', 'relleno.bin', %2, '%1/relleno', '%3', 'org', 'ready')"_s
                .arg(m_org, QString::number(quota - 100 - used.toLongLong()), m_ana));

        Uploader uploader;
        uploader.setClient(&m_client->backend);
        uploader.setOrgId(m_org);
        QSignalSpy uploaded(&uploader, &Uploader::fileUploaded);
        QSignalSpy failedSpy(&uploader, &Uploader::fileFailed);
        QSignalSpy finished(&uploader, &Uploader::finished);
        const QVariantList files =
            Uploader::describeUrls({QUrl::fromLocalFile(localFile(u"uno.txt"_s, 60)),
                                    QUrl::fromLocalFile(localFile(u"dos.txt"_s, 60)),
                                    QUrl::fromLocalFile(localFile(u"tres.txt"_s, 10))});
        // continueOnError is on, so it is the quota code alone that ends this run before the third
        // file.
        QVERIFY(uploader.start(files, {{u"visibility"_s, u"org"_s}}, true));
        QVERIFY(uploader.busy());
        QVERIFY(!uploader.start(files, {{u"visibility"_s, u"org"_s}}, true)); // one run at a time
        QVERIFY(finished.wait(15000));
        QVERIFY(!uploader.busy());
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(failedSpy.size(), 1);
        // The index is the position in the list given to start(), so 1 is dos.txt.
        QCOMPARE(failedSpy.at(0).at(0).toInt(), 1);
        QVERIFY2(failedSpy.at(0).at(1).toString().startsWith(u"No queda espacio para «dos.txt»."_s),
                 qPrintable(failedSpy.at(0).at(1).toString()));
        QCOMPARE(failedSpy.at(0).at(2).toString(), u"quota"_s);
        // finished still hands over the one stored file, with `complete` false because the batch
        // was cut short.
        QCOMPARE(finished.at(0).at(0).toList().size(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(uploader.done(), 1);
        QCOMPARE(count(u"org_id = '%1' and name in ('dos.txt', 'tres.txt')"_s.arg(m_org)), u"0"_s);

        StorageFigures figures;
        figures.setClient(&m_client->backend);
        figures.setOrgId(m_org);
        QVERIFY(!figures.loaded());
        figures.refresh();
        // Keeps the event loop turning until the answer arrives; refresh() only sends the request.
        QTRY_VERIFY_WITH_TIMEOUT(figures.loaded(), 10000);
        QCOMPARE(figures.quota(), quota);
        // The total was quota - 100 and uno.txt added 60.
        QCOMPARE(figures.used(), quota - 40);
        QCOMPARE(figures.tone(), u"danger"_s);
        // Rounded to the nearest whole number: the 40 free bytes are far below half a percent of
        // the quota.
        QCOMPARE(figures.percent(), 100);
        m_env->sql(
            u"update public.files set deleted_at = now() where org_id = '%1' and name = 'uno.txt'"_s
                .arg(m_org));
        // Asks the backend again instead of reading `figures`, which would still hold the answer
        // from before the file was trashed.
        const auto usage = QCoro::waitFor(fetchStorageUsage(&m_client->backend, m_org));
        QVERIFY2(usage.usage, qPrintable(usage.error));
        QCOMPARE(usage.usage->used, quota - 40);
        // Takes the filler and uno.txt away, trashed rows included, so the company isn't left
        // full.
        m_env->sql(u"delete from public.files where org_id = '%1'"_s.arg(m_org));
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop the requests and timers
// need.
QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
