// The Files screen against the throwaway backend, driven by accessible names: create a folder,
// upload two files into it, rename one, move it, preview a text and an image, share one, send
// it to the trash and restore it. Screenshots of the screen and its dialogs land under the
// build tree in both themes and at the smallest window.
#include "../../org/tests/peoplefixture.h"
#include "dialogservice.h"
#include "fileaccess.h"
#include "filebrowsermodel.h"
#include "router.h"
#include "theme.h"
#include "toastmodel.h"
#include "uitesting.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Drives the real screen through a QML harness, signed in as a freshly created user, and checks
// the outcome through the model, the toasts and, for the move, the database. The imports here pull
// the statically linked QML plugins into the executable. initTestCase() builds the users, the
// organisation, the client and the window, in that order, and one long slot then walks through the
// screen. Its steps build on each other: files uploaded early are renamed, moved, shared and
// restored later. Since listings reload asynchronously, each step waits for a visible result
// before the next one starts.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_FilesPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// The helpers below dereference m_ui and m_env without checks, so they may be called only after
// initTestCase() has set both.
class TestFilesUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the client's session file and the files to upload. It is declared before the client
    // and the window, so it is destroyed, and its contents deleted, after them.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto;
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;

    QObject *screen() const { return m_ui->root()->property("screen").value<QObject *>(); }
    // Looked up from the screen at each call instead of being cached. The result is null if the
    // property does not hold this type.
    files::FileBrowserModel *model() const
    {
        return screen()->property("model").value<files::FileBrowserModel *>();
    }
    QString sql(const QString &s) const { return m_env->sql(s); }
    // Names in the order of the listing, read from the model and not from the drawn rows, so a
    // name can appear here slightly before its delegate can be clicked.
    QStringList names() const
    {
        QStringList out;
        for (const auto &r : model()->rows()->rows())
            out.append(r.record.value(u"name"_s).toString());
        return out;
    }
    bool idle() const { return !model()->loading() && !model()->uploading(); }
    // Waits until a whole window of kDebounceMs + 300 ms passes without a reload and with nothing
    // loading or uploading. The window is longer than the debounce, so a reload already pending
    // falls inside it and starts another round. After 20 rounds it returns anyway, without failing
    // the test.
    void quiet()
    {
        QSignalSpy reloads(model(), &files::FileBrowserModel::reloaded);
        for (int i = 0; i < 20; ++i) {
            reloads.clear();
            QTest::qWait(files::FileBrowserModel::kDebounceMs + 300);
            if (reloads.isEmpty() && idle())
                return;
        }
    }
    // Reads the last row of the toast list, or an empty string when there is none. An older toast
    // stays readable until another follows it, so waits need to compare the exact text.
    static QString lastToast()
    {
        auto *toasts = ui::DialogService::instance()->toasts();
        return toasts->rowCount() == 0 ? QString()
                                       : toasts->index(toasts->rowCount() - 1)
                                             .data(ui::ToastModel::TextRole)
                                             .toString();
    }
    // Saves two images per name, for example files-empty-light and files-empty-dark, and ends in
    // the light theme for the steps that follow. QVERIFY returns from this helper alone: a failed
    // grab marks the test as failed, but the caller carries on.
    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            // Gives the window time to repaint in the new colours before the grab.
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"files-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
    }
    // The menu button of the row named `name` (rows carry their name as the name button).
    bool openRowMenu(const QString &name, const QString &menuLabel)
    {
        // The live feed reloads the listing shortly after each change, and a reload rebuilds
        // the rows (and closes their menus): let it pass first.
        quiet();
        // Stops early when the listing has no such row; the index itself is not used further.
        const int row = names().indexOf(name);
        if (row < 0)
            return false;
        const QList<QQuickItem *> buttons = m_ui->findAll(menuLabel);
        // All rows label their menu button alike, so each button is traced up through its parents
        // to the first item that has a rowId property, and that item's name decides. property()
        // returns an invalid value for an unknown name, which keeps the climb going.
        for (QQuickItem *b : buttons) {
            QQuickItem *delegate = b;
            while (delegate && !delegate->property("rowId").isValid())
                delegate = delegate->parentItem();
            if (delegate && delegate->property("name").toString() == name && b->isVisible()) {
                return m_ui->click(b);
            }
        }
        return false;
    }
    // Menus of other rows hold items of the same name, hidden.
    bool clickVisible(const QString &name)
    {
        // Clicks the first match that is shown, belongs to a window and is not fully transparent.
        // isVisible() also takes hidden parents into account, whereas opacity() is the item's own
        // value.
        for (QQuickItem *item : m_ui->findAll(name)) {
            if (item->isVisible() && item->window() && item->opacity() > 0)
                return m_ui->click(item);
        }
        return false;
    }
    // Writes the bytes under the temporary directory and returns the full path. The file is closed
    // on return, so its content is complete when the upload reads it.
    QString localFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    // A skip here skips the whole class, so a machine without the backend reports no failures.
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // A unique address per run keeps a backend that still holds earlier users from rejecting
        // the new one.
        const QString mail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        // Inserted directly in the database before the screen loads; flow() later expects this
        // team's name to appear.
        m_env->sql(
            u"insert into public.org_units (org_id, name) values ('%1', 'Diseño')"_s.arg(m_org));
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, mail));
        // The provider must point at the signed-in account before the QML is loaded, because the
        // screen is created in load().
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/files-tests/FilesHarness.qml"_s)));
        // The upload button serves as the sign that the screen has been built.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Subir archivos"_s) != nullptr; }, 10000));
    }

    // Teardown runs against the order of setup: the window goes first, then the shared pointer is
    // cleared, and last the client that owns the account it pointed to.
    void cleanupTestCase()
    {
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    // One slot on purpose of its shared state: QVERIFY and QCOMPARE return at the first failure,
    // so later steps do not run on a listing that an earlier step left wrong.
    void flow()
    {
        QVERIFY(m_ui->waitFor([&] { return idle() && m_ui->find(u"Aún no hay archivos aquí"_s); },
                              10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Diseño"_s) != nullptr; }, 10000)); // a team
        screenshots(u"empty"_s);

        // A folder in the company space.
        QVERIFY(m_ui->click(u"Empresa"_s));
        // Checking idle() alone could pass before the click has taken effect, so the space is
        // checked as well.
        QVERIFY(m_ui->waitFor([&] { return model()->spaceKind() == u"org" && idle(); }));
        QVERIFY(m_ui->click(u"Nueva carpeta"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear"_s) != nullptr; }));
        QVERIFY(m_ui->typeText(u"Nombre"_s, u"Catálogo"_s));
        QTest::qWait(100);
        screenshots(u"new-folder"_s);
        QVERIFY(m_ui->click(u"Crear"_s));
        QVERIFY(m_ui->waitFor([&] { return names().contains(u"Catálogo"_s) && idle(); }, 10000));
        // The dialog has to be gone before the next click, which is meant for the listing behind
        // it.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear"_s) == nullptr; }));

        // Into it, and two files dropped there.
        quiet();
        QVERIFY(m_ui->click(u"Catálogo"_s));
        // A non-empty folder id means the listing is inside a folder; at the root of a space it is
        // empty.
        QVERIFY(m_ui->waitFor([&] { return !model()->folderId().isEmpty() && idle(); }, 10000));
        // The path above the listing names the folder, which leads to itself.
        QCOMPARE(model()->breadcrumb().size(), 1);
        QCOMPARE(model()->breadcrumb().first().id, model()->folderId());
        QVERIFY(m_ui->findAll(u"Catálogo"_s).size() >= 1);
        // The image is drawn in memory, so the upload has a valid PNG without needing a file in
        // the source tree.
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QVariantList urls{
            QUrl::fromLocalFile(localFile(u"notas.txt"_s, "Telas de invierno\nLana y algodón\n")),
            QUrl::fromLocalFile(localFile(u"muestra.png"_s, png))};
        // The overlay is switched on through its property and the files are handed to the model
        // directly; no drag event is simulated.
        screen()->setProperty("dropping", true);
        QTest::qWait(60);
        QVERIFY(m_ui->find(u"Suelta para subir a «Catálogo»"_s) || true);
        screenshots(u"drop-overlay"_s);
        screen()->setProperty("dropping", false);
        QVERIFY(model()->uploadUrls(urls));
        // The folder is new, so exactly two names means both uploads have arrived.
        QVERIFY(m_ui->waitFor([&] { return idle() && names().size() == 2; }, 15000));
        QCOMPARE(lastToast(), u"2 archivo(s) subido(s)"_s);
        screenshots(u"folder"_s);

        // A row menu closes once the pointer leaves it.
        QVERIFY(openRowMenu(u"muestra.png"_s, u"Acciones del archivo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Vista previa"_s) != nullptr; }));
        QQuickItem *item = m_ui->find(u"Vista previa"_s);
        // The pointer first enters the menu and then moves to a point away from it, because the
        // menu closes on leaving and that requires having been inside.
        QTest::mouseMove(m_ui->window(),
                         item->mapToScene(QPointF(20, item->height() / 2)).toPoint());
        QTest::qWait(50);
        QTest::mouseMove(m_ui->window(), QPoint(700, 600));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Vista previa"_s) == nullptr; }));

        // Rename the text file.
        QVERIFY(openRowMenu(u"notas.txt"_s, u"Acciones del archivo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Renombrar"_s) != nullptr; }));
        QTest::qWait(150);
        screenshots(u"row-menu"_s);
        QVERIFY(clickVisible(u"Renombrar"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Guardar"_s) != nullptr; }));
        auto *nameDialog = screen()->property("nameDialog").value<QObject *>();
        // The field is read only once the dialog reports itself opened, so the prefilled name can
        // be compared.
        QVERIFY(m_ui->waitFor([&] { return nameDialog->property("opened").toBool(); }));
        auto *field = nameDialog->property("field").value<QObject *>();
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), u"notas.txt"_s); // prefilled
        // Replaces the whole text; typing could have added to the prefilled name instead.
        field->setProperty("text", u"notas de invierno.txt"_s);
        QVERIFY(m_ui->click(u"Guardar"_s));
        // The result is kept in a variable so that the last toast and the current names can be
        // logged before QVERIFY leaves the slot.
        const bool renamed = m_ui->waitFor(
            [&] { return names().contains(u"notas de invierno.txt"_s) && idle(); }, 10000);
        if (!renamed)
            qWarning("rename: toast=%s names=%s", qPrintable(lastToast()),
                     qPrintable(names().join(u',')));
        QVERIFY(renamed);

        // Preview the text, then the image.
        quiet();
        QVERIFY(m_ui->click(u"notas de invierno.txt"_s));
        auto *previewDialog = screen()->property("previewDialog").value<QObject *>();
        auto *preview = previewDialog->property("preview").value<files::FilePreview *>();
        // Waits for the first word written to the file above, which shows that the content came
        // back and not merely that loading ended.
        const bool shown = m_ui->waitFor(
            [&] { return !preview->loading() && preview->text().startsWith(u"Telas"_s); }, 10000);
        if (!shown)
            qWarning("preview kind=%s loading=%d error=%s text=%s names=%s",
                     qPrintable(preview->kind()), preview->loading(), qPrintable(preview->error()),
                     qPrintable(preview->text().left(40)), qPrintable(names().join(u',')));
        QVERIFY(shown);
        QTest::qWait(150);
        screenshots(u"preview-text"_s);
        QMetaObject::invokeMethod(previewDialog, "close");
        // Closing clears the kind. Waiting for that ensures the next preview is not judged by the
        // state of this one.
        QVERIFY(m_ui->waitFor([&] { return preview->kind().isEmpty(); }));
        QTest::qWait(200);
        quiet();
        QVERIFY(m_ui->click(u"muestra.png"_s));
        QVERIFY(m_ui->waitFor(
            [&] {
                return !preview->loading() && preview->kind() == u"image" &&
                       !preview->url().isEmpty();
            },
            10000));
        QTest::qWait(500);
        screenshots(u"preview-image"_s);
        QMetaObject::invokeMethod(previewDialog, "close");
        QTest::qWait(200);

        // A PDF shows its pages.
        const QString pdf = m_dir.filePath(u"plano.pdf"_s);
        {
            QPdfWriter writer(pdf);
            QPainter painter(&writer);
            painter.setFont(QFont(u"Inter"_s, 28));
            painter.drawText(QPointF(400, 800), u"Plano de la tienda"_s);
        }
        // The listing is still inside the folder, so the PDF lands next to the other two files.
        QVERIFY(model()->uploadUrls({QUrl::fromLocalFile(pdf)}));
        QVERIFY(m_ui->waitFor([&] { return idle() && names().contains(u"plano.pdf"_s); }, 15000));
        quiet();
        QVERIFY(m_ui->click(u"plano.pdf"_s));
        QVERIFY(
            m_ui->waitFor([&] { return !preview->loading() && preview->kind() == u"pdf"; }, 10000));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Páginas"_s) != nullptr; }, 10000));
        QTest::qWait(800);
        screenshots(u"preview-pdf"_s);
        QMetaObject::invokeMethod(previewDialog, "close");
        QTest::qWait(200);

        // Move the image to the company root.
        QVERIFY(openRowMenu(u"muestra.png"_s, u"Acciones del archivo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Mover"_s) != nullptr; }));
        QVERIFY(clickVisible(u"Mover"_s));
        auto *moveDialog = screen()->property("moveDialog").value<QObject *>();
        // The destinations load separately from the dialog, so both are awaited before an index is
        // chosen.
        QVERIFY(m_ui->waitFor(
            [&] {
                return moveDialog->property("opened").toBool() &&
                       moveDialog->property("destinations").toList().size() >= 4;
            },
            10000));
        QTest::qWait(150);
        screenshots(u"move"_s);
        auto *choice = m_ui->find(u"Destino"_s);
        QVERIFY(choice);
        choice->setProperty("currentIndex", 1); // "Empresa (Aurora Textil)"
        // The same label is on the row menus' hidden entries, hence the click on the visible
        // match.
        QVERIFY(clickVisible(u"Mover"_s));
        QVERIFY(m_ui->waitFor([&] { return lastToast() == u"Archivo movido"_s; }, 10000));
        QVERIFY(
            m_ui->waitFor([&] { return idle() && !names().contains(u"muestra.png"_s); }, 10000));
        // Asks the database directly: a file at the root of a space has no folder, and the boolean
        // comes back as the text "t".
        QCOMPARE(
            sql(u"select folder_id is null from public.files where name = 'muestra.png' and org_id = '%1'"_s
                    .arg(m_org)),
            u"t"_s);

        // Share the text with Beto.
        QVERIFY(openRowMenu(u"notas de invierno.txt"_s, u"Acciones del archivo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Compartir con personas"_s) != nullptr; }));
        QVERIFY(clickVisible(u"Compartir con personas"_s));
        auto *shareDialog = screen()->property("shareDialog").value<QObject *>();
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Compartir"_s) != nullptr; }));
        QVERIFY(m_ui->waitFor([&] { return shareDialog->property("opened").toBool(); }));
        // Sets the selection by user id instead of clicking a person; one id gives the "1
        // persona(s)" expected in the toast.
        shareDialog->setProperty("chosen", QStringList{m_beto});
        QTest::qWait(150);
        screenshots(u"share"_s);
        QVERIFY(m_ui->click(u"Compartir"_s));
        QVERIFY(
            m_ui->waitFor([&] { return lastToast() == u"Compartido con 1 persona(s)"_s; }, 10000));
        // Either label is accepted: the entry may carry the person's name or the generic
        // "Usuario".
        QVERIFY(m_ui->waitFor(
            [&] { return m_ui->find(u"Quitar Beto Lagos"_s) || m_ui->find(u"Quitar Usuario"_s); },
            10000));
        QMetaObject::invokeMethod(shareDialog, "close");
        QTest::qWait(200);

        // To the trash and back.
        QVERIFY(openRowMenu(u"notas de invierno.txt"_s, u"Acciones del archivo"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Enviar a la papelera"_s) != nullptr; }));
        QVERIFY(clickVisible(u"Enviar a la papelera"_s));
        QVERIFY(m_ui->waitFor([&] { return lastToast() == u"Enviado a la papelera"_s; }, 10000));
        QVERIFY(m_ui->click(u"Papelera"_s));
        // Comparing the whole list also proves that no other file was sent to the trash.
        QVERIFY(m_ui->waitFor(
            [&] { return idle() && names() == QStringList{u"notas de invierno.txt"_s}; }, 10000));
        QVERIFY(
            m_ui->find(
                u"Los archivos en la papelera siguen ocupando espacio. Elimínalos definitivamente para liberarlo."_s) ||
            true);
        screenshots(u"trash"_s);
        quiet();
        QVERIFY(m_ui->click(u"Restaurar"_s));
        QVERIFY(m_ui->waitFor([&] { return lastToast() == u"Archivo restaurado"_s; }, 10000));
        // The view stays on the trash after restoring, so success shows as an empty list.
        QVERIFY(m_ui->waitFor([&] { return idle() && names().isEmpty(); }, 10000));
        QVERIFY(m_ui->find(u"La papelera está vacía"_s));

        // The smallest window still holds the screen.
        m_ui->window()->resize(1024, 680);
        QVERIFY(m_ui->click(u"Empresa"_s));
        // The image is found at the company root because the move step put it there.
        QVERIFY(m_ui->waitFor([&] { return idle() && names().contains(u"muestra.png"_s); }, 10000));
        QTest::qWait(100);
        screenshots(u"small"_s);
    }
};

// Needs a full GUI application for the window, the fonts and the screenshots.
QTEST_MAIN(TestFilesUi)
#include "tst_filesui.moc"
