// The file browser's model against the throwaway backend, with two colleagues and someone of
// another company: route handling, folders and batch uploads (a dropped folder included, a
// quota stop), the shared view and its notification, trash, restore and deletion for good,
// and the preview's signed links and access log.
#include "../../org/tests/peoplefixture.h"
#include "dialogservice.h"
#include "fileaccess.h"
#include "filebrowsermodel.h"
#include "router.h"
#include "storageclient.h"
#include "toastmodel.h"
#include "uploader.h"

#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvi;
using namespace korvi::files;
using namespace Qt::Literals::StringLiterals;

// The slots share one company and run in the order written. Some rely on what earlier ones left
// behind: otherCompany looks up the folder "Entregas" and the file "uno.txt" made by
// dropFilesAndAFolder. Checks go through the model and, past it, through SQL on the stored rows.
class TestFileBrowser : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the generated upload files and the clients' JSON files, and is removed when the test
    // object is destroyed. m_client is declared later, so it is destroyed earlier.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_leo, m_bea, m_leoMail, m_beaMail;
    // Ana's signed-in client. Its account is published as the shared session, so it must outlive
    // the slots that use it.
    std::unique_ptr<testing::Client> m_client;

    // Writes `size` copies of `fill` and creates the parent directories first, so
    // "drop/Planos/p1.pdf" works in an empty directory. The exact size matters for the quota and
    // preview limits below.
    QString localFile(const QString &relative, qint64 size, char fill = 'k')
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, fill));
        return path;
    }
    // Reads or changes the database without going through the model, so a check does not depend on
    // what the view claims.
    QString sql(const QString &statement) const { return m_env->sql(statement); }
    // Toasts live in one application-wide service and pile up across slots; call clearToasts
    // before an action whose exact texts are compared.
    static QStringList toastTexts()
    {
        auto *toasts = ui::DialogService::instance()->toasts();
        QStringList out;
        for (int i = 0; i < toasts->rowCount(); ++i)
            out.append(toasts->index(i).data(ui::ToastModel::TextRole).toString());
        return out;
    }
    static void clearToasts() { ui::DialogService::instance()->toasts()->clear(); }
    // Folders get a leading "/", which keeps a folder and a file of the same name apart and shows
    // the row order in one list.
    static QStringList rowNames(FileBrowserModel &m)
    {
        QStringList out;
        for (const FileRows::Row &r : m.rows()->rows())
            out.append((r.folder ? u"/"_s : QString()) + r.record.value(u"name"_s).toString());
        return out;
    }
    // Waits for a reload beyond the count `before`, and for loading to end. Take that count before
    // the action: with 0, a reload already recorded is enough. Gives up after 15 seconds.
    static bool settle(FileBrowserModel &m, QSignalSpy &reloaded, int before)
    {
        return QTest::qWaitFor([&] { return reloaded.size() > before && !m.loading(); }, 15000);
    }
    // Waits for the operation with this ticket and returns its success. In run(m, m.trashFile(id))
    // the argument is evaluated before the spy exists, so this works only when `finished` is
    // emitted after the call has returned.
    bool run(FileBrowserModel &m, int ticket)
    {
        QSignalSpy finished(&m, &FileBrowserModel::finished);
        bool ok = false;
        const bool done = QTest::qWaitFor(
            [&] {
                // The whole list is searched because finishes of other operations may be recorded
                // too. as_const keeps the loop from detaching the list.
                for (const auto &args : std::as_const(finished)) {
                    if (args.at(0).toInt() == ticket) {
                        ok = args.at(1).toBool();
                        return true;
                    }
                }
                return false;
            },
            15000);
        // On failure or timeout the toasts are printed, since they carry the message the user
        // would have seen.
        if (!ok)
            qWarning("operation failed: %s", qPrintable(toastTexts().join(u" | "_s)));
        return done && ok;
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // A skip in initTestCase skips the rest of the class, so the slots may use m_env without
        // checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // Fresh addresses let the test run repeatedly against a backend that still holds users
        // from an earlier run.
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_leoMail = testing::BackendEnv::uniqueEmail(u"leo"_s);
        m_beaMail = testing::BackendEnv::uniqueEmail(u"bea"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_leo = m_env->createUser(m_leoMail, testing::kPassword, u"Leo Pardo"_s);
        m_bea = m_env->createUser(m_beaMail, testing::kPassword, u"Bea Ortiz"_s);
        // Ana and Leo share this company; Bea gets one of her own, so she is a valid user who
        // merely belongs elsewhere.
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::createOrg(*m_env, m_bea, u"Otra SpA"_s);
        testing::addMember(*m_env, m_org, m_leo, u"worker"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, anaMail));
        // Models that are given no account of their own act as Ana from here on.
        account::SessionProvider::setInstance(&m_client->account);
    }

    void cleanupTestCase()
    {
        // Withdrawn before the client goes, because the provider points at an account inside
        // m_client.
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    // `/archivos?subir=1` becomes the space alone and asks for the picker; spaces and folders
    // are history entries, and opening a folder clears the search.
    void routes()
    {
        core::Router router;
        // Navigation comes before the model is attached, so the model has to pick up a route that
        // already exists. The extra parameter must disappear too.
        router.navigate(u"/archivos?subir=1&otra=2"_s);
        FileBrowserModel m;
        // The spies are connected before arrive, so no signal sent during the arrival is lost.
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        QSignalSpy picker(&m, &FileBrowserModel::pickerRequested);
        m.setRouter(&router);
        m.arrive();
        // Checked without waiting: the route is rewritten within the call. The picker request
        // comes later, as QSignalSpy::wait only succeeds on a signal emitted during the wait.
        QCOMPARE(router.location(), u"/archivos?espacio=mios"_s);
        QCOMPARE(m.spaceKind(), u"private"_s);
        QVERIFY(picker.wait(3000));
        QVERIFY(settle(m, reloaded, 0));
        router.back(); // the arrival replaced its entry instead of adding one
        QCOMPARE(router.location(), u"/"_s);
        // Returns to the space, so that openSpace adds its entry after it.
        router.forward();

        m.openSpace(u"empresa"_s);
        QCOMPARE(router.location(), u"/archivos?espacio=empresa"_s);
        QCOMPARE(m.title(), u"Empresa"_s);
        QVERIFY(settle(m, reloaded, 0));
        // Earlier reloads are already in the spy; counting them here makes settle wait for the one
        // that follows the new folder.
        const int before = reloaded.size();
        // The surrounding blanks must be trimmed, as the row and the SQL below expect the bare
        // name.
        QVERIFY(run(m, m.createFolder(u"  Rutas  "_s)));
        QVERIFY(settle(m, reloaded, before));
        QVERIFY(rowNames(m).contains(u"/Rutas"_s));
        const QString folder =
            sql(u"select id from public.file_folders where org_id = '%1' and name = 'Rutas'"_s.arg(
                m_org));
        // The row count is read at once, so the search must filter the loaded rows without asking
        // the backend.
        m.setSearch(u"nada"_s);
        QCOMPARE(m.rows()->rowCount(), 0);
        QCOMPARE(m.emptyTitle(), u"Sin resultados"_s);
        // The search still says "nada" at this point, which is what gives the next check its
        // meaning.
        m.openFolder(folder);
        QCOMPARE(m.search(), QString());
        QCOMPARE(router.location(), u"/archivos?espacio=empresa&carpeta="_s + folder);
        // The location changes at once, but the breadcrumb needs the folder rows, so it is waited
        // for.
        QVERIFY(QTest::qWaitFor([&] { return m.breadcrumb().size() == 1; }, 15000));
        QCOMPARE(m.dropTarget(), u"Rutas"_s);
        router.back();
        QCOMPARE(m.folderId(), QString());
        QCOMPARE(m.spaceKind(), u"org"_s);
    }

    // A drop of two files, an empty one and a desktop folder: the empty one is counted as
    // skipped, the folder arrives as a folder with its file, and the texts say so.
    void dropFilesAndAFolder()
    {
        // No router is set here or in the later slots; the model also works when driven directly
        // by openSpace.
        FileBrowserModel m;
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        m.openSpace(u"empresa"_s);
        QVERIFY(settle(m, reloaded, 0));
        const int ticket = m.createFolder(u"Entregas"_s);
        QVERIFY(run(m, ticket));
        const QString target = sql(
            u"select id from public.file_folders where org_id = '%1' and name = 'Entregas'"_s.arg(
                m_org));
        clearToasts();
        // The last entry is a directory: the helper creates p1.pdf and absolutePath gives its
        // folder, Planos.
        const QVariantList urls{
            QUrl::fromLocalFile(localFile(u"drop/uno.txt"_s, 40)),
            QUrl::fromLocalFile(localFile(u"drop/dos.png"_s, 50)),
            QUrl::fromLocalFile(localFile(u"drop/vacio.txt"_s, 0)),
            QUrl::fromLocalFile(QFileInfo(localFile(u"drop/Planos/p1.pdf"_s, 30)).absolutePath())};
        const int before = reloaded.size();
        // The target is passed explicitly, so the files go into Entregas although the view shows
        // the root of the company space.
        QVERIFY(m.uploadUrls(urls, target));
        QVERIFY(m.uploading());
        // Read before the event loop runs, so the first upload is still current. The total is 3:
        // uno.txt, dos.png and p1.pdf, with the empty file already left out.
        QCOMPARE(m.uploadText(), u"Subiendo 1 de 3…"_s);
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        QVERIFY(settle(m, reloaded, before));
        // The order counts as well: the skipped file is reported first, the total at the end.
        QCOMPARE(toastTexts(), (QStringList{u"1 archivo(s) omitido(s): vacíos o de más de 50 MB."_s,
                                            u"3 archivo(s) subido(s)"_s}));
        // Neither vacio.txt nor p1.pdf belongs here: one was skipped, the other sits in the
        // subfolder. The status filter means an unfinished upload would not pass.
        QCOMPARE(
            sql(u"select string_agg(name, ',' order by name) from public.files where folder_id = '%1' and status = 'ready'"_s
                    .arg(target)),
            u"dos.png,uno.txt"_s);
        // The join shows that Planos was created below the target and that its file has the
        // visibility of the company space.
        QCOMPARE(
            sql(u"select f.name from public.files f join public.file_folders d on d.id = "
                u"f.folder_id "
                "where d.name = 'Planos' and d.parent_id = '%1' and f.visibility = 'org'"_s.arg(
                    target)),
            u"p1.pdf"_s);
        // The file contains only the letter k, so its type can only have come from the name.
        QCOMPARE(
            sql(u"select mime_type from public.files where name = 'dos.png' and org_id = '%1'"_s
                    .arg(m_org)),
            u"image/png"_s);
    }

    // Outside the foldered spaces nothing is uploaded; with 100 bytes left the batch stops at
    // the file that does not fit and the rest is never tried.
    void uploadRefusals()
    {
        FileBrowserModel m;
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        m.openSpace(u"compartidos"_s);
        clearToasts();
        // The call itself returns false, so there is no upload to wait for before reading the
        // toast.
        QVERIFY(!m.uploadUrls({QUrl::fromLocalFile(localFile(u"q/x.txt"_s, 5))}));
        QCOMPARE(toastTexts(),
                 QStringList{u"Elige Mis archivos, Empresa o un equipo para subir."_s});

        m.openSpace(u"mios"_s);
        QVERIFY(settle(m, reloaded, 0));
        // The filler is quota - 100 - used bytes, which leaves exactly 100. It exists only as a
        // row with a size; nothing is stored for it.
        const qint64 quota =
            sql(u"select org_quota_bytes from public.storage_settings"_s).toLongLong();
        const qint64 used = sql(u"select public.org_storage_used('%1')"_s.arg(m_org)).toLongLong();
        sql(u"insert into public.files (org_id, name, size_bytes, storage_path, uploaded_by, "
            u"visibility, status) "
            "values ('%1', 'relleno.bin', %2, '%1/relleno-browser', '%3', 'org', 'ready')"_s.arg(
                m_org, QString::number(quota - 100 - used), m_ana));
        clearToasts();
        const int before = reloaded.size();
        // a.txt takes 60 of the 100 bytes and leaves 40, so b.txt with 60 does not fit. c.txt with
        // 10 would fit, which proves that the batch stopped instead of skipping one file.
        QVERIFY(m.uploadUrls({QUrl::fromLocalFile(localFile(u"q/a.txt"_s, 60)),
                              QUrl::fromLocalFile(localFile(u"q/b.txt"_s, 60)),
                              QUrl::fromLocalFile(localFile(u"q/c.txt"_s, 10))}));
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        QVERIFY(settle(m, reloaded, before));
        const QStringList texts = toastTexts();
        // Exactly two texts, one for the refusal and one for the total: c.txt gets no message of
        // its own.
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts.at(0).startsWith(u"No queda espacio para «b.txt»."_s),
                 qPrintable(texts.at(0)));
        QCOMPARE(texts.at(1), u"1 archivo(s) subido(s)"_s);
        QCOMPARE(rowNames(m), QStringList{u"a.txt"_s});
        // The space has to be given back, because the later slots upload to the same company.
        sql(u"delete from public.files where storage_path = '%1/relleno-browser'"_s.arg(m_org));
    }

    // A personal file is Ana's alone until she shares it with Leo, who then finds it under
    // "Compartidos conmigo" with a notification; unsharing takes it away again, live.
    void sharing()
    {
        FileBrowserModel m;
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        m.openSpace(u"mios"_s);
        QVERIFY(settle(m, reloaded, 0));
        QVERIFY(m.uploadUrls({QUrl::fromLocalFile(localFile(u"s/notas.txt"_s, 20))}));
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        const QString file = sql(
            u"select id from public.files where org_id = '%1' and name = 'notas.txt'"_s.arg(m_org));

        // A second client with its own JSON file, so Leo's session stays apart from Ana's.
        testing::Client leo(*m_env, m_dir.filePath(u"leo.json"_s));
        QVERIFY(testing::signIn(leo, m_leoMail));
        FileBrowserModel leoView;
        // Without an account of its own this view would use the shared session and show Ana's
        // files.
        leoView.setAccount(&leo.account);
        QSignalSpy leoReloaded(&leoView, &FileBrowserModel::reloaded);
        leoView.openSpace(u"compartidos"_s);
        QVERIFY(settle(leoView, leoReloaded, 0));
        QCOMPARE(rowNames(leoView), QStringList());
        QCOMPARE(leoView.emptyTitle(), u"Nadie ha compartido archivos contigo"_s);
        leoView.openSpace(u"empresa"_s);
        // The first view has already reloaded once, so this waits for a second reload.
        QVERIFY(settle(leoView, leoReloaded, 1));
        QVERIFY(!rowNames(leoView).contains(u"notas.txt"_s));

        FileShares shares;
        QSignalSpy shared(&shares, &FileShares::shared);
        // The dialog gets the file's id and uploader. The uploader is excluded at once, before any
        // recipients are needed.
        shares.open(QVariantMap{{u"id"_s, file}, {u"uploaded_by"_s, m_ana}});
        QVERIFY(shares.excluded().contains(m_ana));
        clearToasts();
        shares.share({m_leo});
        QVERIFY(shared.wait(15000));
        QCOMPARE(shared.at(0).at(0).toBool(), true);
        QCOMPARE(toastTexts(), QStringList{u"Compartido con 1 persona(s)"_s});
        // The recipient list is refreshed separately from the `shared` signal, hence another wait.
        QVERIFY(QTest::qWaitFor([&] { return shares.recipients().size() == 1; }, 15000));
        QVERIFY(shares.excluded().contains(m_leo)); // the picker leaves recipients out
        // Joining the kind and the linked id in one string checks both, and also that Leo has
        // exactly this one notification.
        QCOMPARE(
            sql(u"select kind || ' ' || (link ->> 'file_id') from public.notifications where user_id = '%1'"_s
                    .arg(m_leo)),
            u"file_shared "_s + file);

        // Opening the view again lists it.
        leoView.openSpace(u"compartidos"_s);
        QVERIFY(QTest::qWaitFor([&] { return rowNames(leoView) == QStringList{u"notas.txt"_s}; },
                                15000));
        QCOMPARE(leoView.rows()->rows().at(0).personal, true);
        // The share lets Leo see the file, but he did not upload it and is no manager.
        QCOMPARE(leoView.rows()->rows().at(0).canChange, false);

        // The unshare reaches Leo's open view by itself: its delete carries only the share's
        // key, which his user filter never matches.
        shares.unshare(m_leo);
        // Ana's own dialog is waited for first, then Leo's view, which is not reopened or asked to
        // reload here.
        QVERIFY(QTest::qWaitFor([&] { return shares.recipients().isEmpty(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !leoView.loading() && rowNames(leoView).isEmpty(); },
                                15000));
    }

    // Someone of another company lists nothing of it, cannot sign its objects and cannot move
    // a file of theirs into one of its folders.
    void otherCompany()
    {
        // Both lookups need rows left by dropFilesAndAFolder. They go through SQL because Bea
        // could not find them herself.
        const QString target = sql(
            u"select id from public.file_folders where org_id = '%1' and name = 'Entregas'"_s.arg(
                m_org));
        const QString path = sql(
            u"select storage_path from public.files where org_id = '%1' and name = 'uno.txt'"_s.arg(
                m_org));
        testing::Client bea(*m_env, m_dir.filePath(u"bea.json"_s));
        QVERIFY(testing::signIn(bea, m_beaMail));
        FileBrowserModel beaView;
        beaView.setAccount(&bea.account);
        QSignalSpy reloaded(&beaView, &FileBrowserModel::reloaded);
        beaView.openSpace(u"empresa"_s);
        QVERIFY(settle(beaView, reloaded, 0));
        // This is Bea's own company, still empty; it shows that "empresa" follows the account and
        // not the shared session.
        QCOMPARE(rowNames(beaView), QStringList());
        // Asks the backend directly for Ana's company, past any filter the model applies. The
        // request succeeds with no rows: foreign files are hidden, not reported as an error.
        const auto listed =
            QCoro::waitFor(bea.backend.from(u"files"_s).select().eq(u"org_id"_s, m_org).exec());
        QVERIFY(listed.ok());
        QCOMPARE(listed->toArray().size(), 0);
        const auto signedUrl =
            QCoro::waitFor(bea.backend.storage()->createSignedUrl(u"org-files"_s, path, 300));
        // Knowing the exact storage path is not enough to get a link.
        QVERIFY(!signedUrl.ok());
        // Calls the backend function directly, with a real file id and a real folder id, so a
        // refusal cannot come from a wrong argument. Both belong to Ana's company.
        const auto moved = QCoro::waitFor(
            bea.backend
                .rpc(u"move_file"_s,
                     {{u"p_file"_s,
                       sql(u"select id from public.files where storage_path = '%1'"_s.arg(path))},
                      {u"p_folder"_s, target}})
                .exec());
        QVERIFY(!moved.ok());
    }

    // Trash, restore, then delete for good: the object and the row are gone and the company
    // gets the space back; the trash still counts until then.
    void trashRestorePurge()
    {
        FileBrowserModel m;
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        m.openSpace(u"mios"_s);
        QVERIFY(settle(m, reloaded, 0));
        QVERIFY(m.uploadUrls({QUrl::fromLocalFile(localFile(u"t/borrar.txt"_s, 77))}));
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        const QString id =
            sql(u"select id from public.files where org_id = '%1' and name = 'borrar.txt'"_s.arg(
                m_org));
        const QString path =
            sql(u"select storage_path from public.files where id = '%1'"_s.arg(id));
        // Read after the upload, so it includes the 77 bytes of borrar.txt; the two later
        // comparisons are measured against it.
        const qint64 withFile =
            sql(u"select public.org_storage_used('%1')"_s.arg(m_org)).toLongLong();

        clearToasts();
        QVERIFY(run(m, m.trashFile(id)));
        QVERIFY(toastTexts().contains(u"Enviado a la papelera"_s));
        m.openSpace(u"papelera"_s);
        QVERIFY(QTest::qWaitFor(
            [&] { return !m.loading() && rowNames(m).contains(u"borrar.txt"_s); }, 15000));
        // Usage is unchanged although the file has left its space, so trashing alone frees
        // nothing.
        QCOMPARE(sql(u"select public.org_storage_used('%1')"_s.arg(m_org)).toLongLong(), withFile);

        // Runs with the trash open, so the restored row must vanish from the current view.
        QVERIFY(run(m, m.restoreFile(id)));
        QVERIFY(toastTexts().contains(u"Archivo restaurado"_s));
        QVERIFY(QTest::qWaitFor(
            [&] { return !m.loading() && !rowNames(m).contains(u"borrar.txt"_s); }, 15000));

        // Trashed a second time, because deletion for good starts from a row in the trash.
        QVERIFY(run(m, m.trashFile(id)));
        QVERIFY(QTest::qWaitFor(
            [&] { return !m.loading() && rowNames(m).contains(u"borrar.txt"_s); }, 15000));
        // purgeFile takes the whole record instead of an id, so the row is copied while it is
        // still listed.
        const QVariantMap record =
            m.rows()->rows().at(rowNames(m).indexOf(u"borrar.txt"_s)).record.toVariantMap();
        clearToasts();
        m.purgeFile(record);
        auto *dialogs = ui::DialogService::instance();
        // The question is already open when purgeFile returns, and the deletion waits for the
        // answer below.
        QVERIFY(dialogs->confirmOpen());
        QCOMPARE(dialogs->confirmTitle(), u"Eliminar definitivamente"_s);
        QCOMPARE(dialogs->confirmText(),
                 u"«borrar.txt» se eliminará para siempre. Esta acción no se puede deshacer."_s);
        dialogs->answer(true);
        // There is no ticket to hand to run here, so the success toast marks the end.
        QVERIFY(QTest::qWaitFor(
            [&] { return toastTexts().contains(u"Archivo eliminado definitivamente"_s); }, 15000));
        QCOMPARE(sql(u"select count(*) from public.files where id = '%1'"_s.arg(id)), u"0"_s);
        // The row and the stored object are separate things; checking both shows that no object is
        // left behind without a row.
        QCOMPARE(sql(u"select count(*) from storage.objects where name = '%1'"_s.arg(path)),
                 u"0"_s);
        // Only now does the usage fall, by exactly the 77 bytes of the file.
        QCOMPARE(sql(u"select public.org_storage_used('%1')"_s.arg(m_org)).toLongLong(),
                 withFile - 77);
    }

    // The preview signs once for two openings within the link's life but logs both; text is
    // shown up to 300000 bytes and refused one byte later; a download link names the file.
    void previewAndDownload()
    {
        FileBrowserModel m;
        QSignalSpy reloaded(&m, &FileBrowserModel::reloaded);
        m.openSpace(u"mios"_s);
        QVERIFY(settle(m, reloaded, 0));
        // 300000 and 300001 bytes, one on each side of the limit.
        QVERIFY(m.uploadUrls(
            {QUrl::fromLocalFile(localFile(u"p/limite.txt"_s, kMaxTextPreviewBytes, 'a')),
             QUrl::fromLocalFile(localFile(u"p/mayor.txt"_s, kMaxTextPreviewBytes + 1, 'b'))}));
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        // mayor.txt is the second file of the batch, so its row is the one to wait for.
        QVERIFY(QTest::qWaitFor(
            [&] { return !m.loading() && rowNames(m).contains(u"mayor.txt"_s); }, 15000));
        // Looks the row up by name at the moment of the call. The name must be listed, as indexOf
        // would otherwise give -1, which is no valid position.
        const auto record = [&](const QString &name) {
            return m.rows()->rows().at(rowNames(m).indexOf(name)).record.toVariantMap();
        };
        const QString id = record(u"limite.txt"_s).value(u"id"_s).toString();
        // Counts only the entries of limite.txt, so opening other files does not disturb the
        // totals of 2 and 3.
        const auto logged = [&] {
            return sql(u"select count(*) from public.file_downloads where file_id = '%1'"_s.arg(id))
                .toInt();
        };

        FilePreview preview;
        preview.show(record(u"limite.txt"_s));
        QVERIFY(QTest::qWaitFor([&] { return !preview.loading(); }, 15000));
        QCOMPARE(preview.error(), QString());
        // The content is plain ASCII, so the number of characters equals the number of bytes and
        // nothing was cut off.
        QCOMPARE(preview.text().size(), int(kMaxTextPreviewBytes));
        const QString firstUrl = preview.url();
        // The same file again: an equal URL shows that the signed link was reused, while the log
        // must still grow.
        preview.show(record(u"limite.txt"_s));
        QVERIFY(QTest::qWaitFor([&] { return !preview.loading(); }, 15000));
        QCOMPARE(preview.url(), firstUrl);
        // Polled, because the log entry may arrive after the preview has finished loading.
        QVERIFY(QTest::qWaitFor([&] { return logged() == 2; }, 15000));

        preview.show(record(u"mayor.txt"_s));
        QVERIFY(QTest::qWaitFor([&] { return !preview.loading(); }, 15000));
        QCOMPARE(preview.error(), u"El archivo es demasiado grande para la vista previa."_s);

        // A PDF arrives as a local copy for the page view.
        const QString pdfPath = m_dir.filePath(u"p/plano.pdf"_s);
        {
            // The block ends the painter first and the writer after it, so the PDF is complete on
            // disk before it is uploaded.
            QPdfWriter writer(pdfPath);
            QPainter painter(&writer);
            painter.drawText(QPointF(100, 100), u"Plano de planta"_s);
        }
        QVERIFY(m.uploadUrls({QUrl::fromLocalFile(pdfPath)}));
        QVERIFY(QTest::qWaitFor([&] { return !m.uploading(); }, 20000));
        QVERIFY(QTest::qWaitFor(
            [&] { return !m.loading() && rowNames(m).contains(u"plano.pdf"_s); }, 15000));
        preview.show(record(u"plano.pdf"_s));
        QVERIFY(QTest::qWaitFor([&] { return !preview.loading(); }, 15000));
        QCOMPARE(preview.kind(), u"pdf"_s);
        QCOMPARE(preview.error(), QString());
        // Opens the copy and reads its first 5 bytes, the signature of a PDF, which an error page
        // saved under that name would not have.
        QFile local(preview.localUrl().toLocalFile());
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.read(5), QByteArray("%PDF-"));

        QStringList opened;
        // Replaces the opener so that the link is recorded and no browser starts.
        m.setOpener([&](const QString &url) {
            opened.append(url);
            return true;
        });
        m.download(record(u"limite.txt"_s));
        QVERIFY(QTest::qWaitFor([&] { return opened.size() == 1; }, 15000));
        // The link is the preview's signed URL with the download name appended, so the signature
        // is reused here as well. "limite.txt" needs no encoding.
        QVERIFY2(opened.at(0).startsWith(firstUrl + u"&download=limite.txt"_s),
                 qPrintable(opened.at(0)));
        // Two previews and one download make three entries.
        QVERIFY(QTest::qWaitFor([&] { return logged() == 3; }, 15000));
    }
};

// Unlike the rules test this needs a GUI application, because painting text into the PDF uses
// fonts.
QTEST_MAIN(TestFileBrowser)
#include "tst_filebrowser.moc"
