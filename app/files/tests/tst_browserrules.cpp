// Rules of the file browser without a backend: route values of the spaces, breadcrumbs over
// the fetched folders, icons and preview kinds by media type, download links, row rights, the
// user's teams, move destinations and sorting.
#include "filerules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace korvi::files;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a row with the keys the folder rules read. Visibility is org unless a test overwrites it
// afterwards.
QJsonObject folder(const QString &id, const QString &name, const QString &parent = {})
{
    QJsonObject f{{u"id"_s, id}, {u"name"_s, name}, {u"visibility"_s, u"org"_s}};
    // A top-level folder gets an explicit null, not a missing key, so the tests cover null reading
    // as an empty parent.
    f.insert(u"parent_id"_s, parent.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(parent));
    return f;
}

// Reduces rows to their names, so one comparison checks both the content and the order of a
// result.
QStringList names(const QJsonArray &rows)
{
    QStringList out;
    for (const QJsonValue &v : rows)
        out.append(v.toObject().value(u"name"_s).toString());
    return out;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of its `_data` partner.
// The class has no fields, so no slot depends on an earlier one and each can be run alone.
class TestBrowserRules : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a route value, then the kind, normalised value, title and foldered flag
    // expected from it.
    void spaces_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("foldered");
        QTest::newRow("absent") << QString() << u"private"_s << u"mios"_s << u"Mis archivos"_s
                                << true;
        // An unrecognised value is not kept: it comes back as "mios", the value of the space it
        // fell back to.
        QTest::newRow("unknown") << u"todo"_s << u"private"_s << u"mios"_s << u"Mis archivos"_s
                                 << true;
        QTest::newRow("company") << u"empresa"_s << u"org"_s << u"empresa"_s << u"Empresa"_s
                                 << true;
        QTest::newRow("team") << u"equipo:u1"_s << u"unit"_s << u"equipo:u1"_s
                              << u"Equipo · Diseño"_s << true;
        // Exactly the 7 characters of the prefix with no id behind them, the boundary of the size
        // test in fromQuery.
        QTest::newRow("team without id")
            << u"equipo:"_s << u"private"_s << u"mios"_s << u"Mis archivos"_s << true;
        QTest::newRow("shared") << u"compartidos"_s << u"shared"_s << u"compartidos"_s
                                << u"Compartidos conmigo"_s << false;
        QTest::newRow("conversations") << u"conversaciones"_s << u"conversations"_s
                                       << u"conversaciones"_s << u"De conversaciones"_s << false;
        QTest::newRow("trash") << u"papelera"_s << u"trash"_s << u"papelera"_s << u"Papelera"_s
                               << false;
    }
    void spaces()
    {
        QFETCH(QString, query);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, title);
        QFETCH(bool, foldered);
        const FileSpace s = FileSpace::fromQuery(query);
        QCOMPARE(s.kindName(), kind);
        QCOMPARE(s.queryValue(), value);
        // The unit name is passed for each row, which also checks that the other kinds ignore it.
        QCOMPARE(s.title(u"Diseño"_s), title);
        QCOMPARE(s.foldered(), foldered);
        QCOMPARE(FileSpace::fromQuery(s.queryValue()), s);
    }

    void teamOutsideTheUsersTeamsHasAnEmptyName()
    {
        // With no name passed, the default argument leaves the prefix and nothing after it.
        QCOMPARE(FileSpace::fromQuery(u"equipo:zz"_s).title(), u"Equipo · "_s);
    }

    // The `hint` column says whether the upload text is expected; the text itself is written once,
    // in the slot below.
    void emptyStates_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hint");
        // The trash has its own empty title, so this row shows that the search is tested before
        // the space.
        QTest::newRow("search wins") << u"papelera"_s << true << u"Sin resultados"_s << false;
        QTest::newRow("trash") << u"papelera"_s << false << u"La papelera está vacía"_s << false;
        QTest::newRow("shared") << u"compartidos"_s << false
                                << u"Nadie ha compartido archivos contigo"_s << false;
        QTest::newRow("conversations")
            << u"conversaciones"_s << false << u"No hay adjuntos en tus conversaciones"_s << false;
        QTest::newRow("personal") << u"mios"_s << false << u"Aún no hay archivos aquí"_s << true;
        // Same space as the row before; only the search flag differs, and it removes both the
        // usual title and the hint.
        QTest::newRow("personal, searching") << u"mios"_s << true << u"Sin resultados"_s << false;
    }
    void emptyStates()
    {
        QFETCH(QString, query);
        QFETCH(bool, searching);
        QFETCH(QString, title);
        QFETCH(bool, hint);
        const FileSpace s = FileSpace::fromQuery(query);
        QCOMPARE(s.emptyTitle(searching), title);
        QCOMPARE(s.emptyText(searching),
                 hint ? u"Arrastra archivos o usa «Subir archivos» (máx. 50 MB cada uno)."_s
                      : QString());
    }

    void breadcrumbsAndChildren()
    {
        // Proyectos holds Fase 1, which holds Bocetos; Actas is a second top-level folder.
        const QJsonArray folders{folder(u"a"_s, u"Proyectos"_s),
                                 folder(u"b"_s, u"Fase 1"_s, u"a"_s),
                                 folder(u"c"_s, u"Bocetos"_s, u"b"_s), folder(u"d"_s, u"Actas"_s),
                                 // its parent is in the trash, so it was not fetched
                                 folder(u"e"_s, u"Huérfana"_s, u"gone"_s)};
        // The walk goes c, b, a, so the expected names also prove that the result is turned round
        // to start at the root.
        QCOMPARE(names(breadcrumb(folders, u"c"_s)),
                 (QStringList{u"Proyectos"_s, u"Fase 1"_s, u"Bocetos"_s}));
        QCOMPARE(names(breadcrumb(folders, {})), QStringList());
        // Huérfana itself is found, but its parent "gone" is not, so the chain holding one folder
        // is thrown away.
        QCOMPARE(names(breadcrumb(folders, u"e"_s)), QStringList());
        // Here the very first lookup fails, unlike the orphan, which fails on the second.
        QCOMPARE(names(breadcrumb(folders, u"nope"_s)), QStringList());
        // Huérfana is missing from the root as well: its parent_id is "gone", not empty.
        QCOMPARE(names(childFolders(folders, {})), (QStringList{u"Proyectos"_s, u"Actas"_s}));
        QCOMPARE(names(childFolders(folders, u"a"_s)), QStringList{u"Fase 1"_s});

        // Bad data with a cycle ends instead of looping.
        const QJsonArray cycle{folder(u"x"_s, u"X"_s, u"y"_s), folder(u"y"_s, u"Y"_s, u"x"_s)};
        // The walk visits x, then y, then meets x again in the seen set and returns an empty
        // array.
        QCOMPARE(breadcrumb(cycle, u"x"_s).size(), 0);
    }

    void search()
    {
        QVERIFY(matchesSearch(u"Informe Anual.PDF"_s, u"anual"_s));
        // An empty needle means no search is active, so the row must stay visible.
        QVERIFY(matchesSearch(u"Informe"_s, QString()));
        QVERIFY(!matchesSearch(u"Informe"_s, u"acta"_s));
    }

    // The two functions are checked side by side because they often disagree on one type: the icon
    // groups by family, the preview by how the content can be displayed.
    void mediaTypes_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("preview");
        QTest::newRow("png") << u"image/png"_s << u"image"_s << u"image"_s;
        // The icon looks at the "image/" prefix, while the preview sees the "+xml" ending first.
        QTest::newRow("svg is text") << u"image/svg+xml"_s << u"image"_s << u"text"_s;
        // No icon rule mentions json, so it gets the generic icon although its content can be
        // previewed.
        QTest::newRow("json") << u"application/json"_s << u"file"_s << u"text"_s;
        QTest::newRow("csv") << u"text/csv"_s << u"spreadsheet"_s << u"text"_s;
        // This type contains both "document" and "xml". The icon is right only because "sheet" is
        // tested earlier, and the preview only because XML must be the ending.
        QTest::newRow("xlsx")
            << u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s
            << u"spreadsheet"_s << u"none"_s;
        QTest::newRow("pdf") << u"application/pdf"_s << u"document"_s << u"pdf"_s;
        QTest::newRow("docx")
            << u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s
            << u"document"_s << u"none"_s;
        QTest::newRow("video") << u"video/mp4"_s << u"media"_s << u"video"_s;
        QTest::newRow("audio") << u"audio/ogg"_s << u"media"_s << u"audio"_s;
        // An empty type matches no rule and falls through to the last return of both functions.
        QTest::newRow("missing") << QString() << u"file"_s << u"none"_s;
        QTest::newRow("generic") << u"application/octet-stream"_s << u"file"_s << u"none"_s;
    }
    void mediaTypes()
    {
        QFETCH(QString, mime);
        QFETCH(QString, icon);
        QFETCH(QString, preview);
        QCOMPARE(fileIcon(mime), icon);
        QCOMPARE(previewKind(mime), preview);
    }

    void downloadLinkEncodesTheName()
    {
        // The name holds the characters that would do damage unencoded: "&" would begin another
        // parameter and "#" would cut the URL off. The base already has "?token=t", so
        // "&download=" continues its query.
        QCOMPARE(
            downloadUrl(u"http://h/storage/v1/object/sign/org-files/o/x.pdf?token=t"_s,
                        u"Año 2026 & más#1.pdf"_s),
            u"http://h/storage/v1/object/sign/org-files/o/x.pdf?token=t&download=A%C3%B1o%202026%20%26%20m%C3%A1s%231.pdf"_s);
    }

    // The current user is "me" in each row, so the uploader "ana" stands for somebody else.
    void rowRights_data()
    {
        QTest::addColumn<QString>("uploader");
        QTest::addColumn<QString>("visibility");
        QTest::addColumn<bool>("manager");
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("share");
        QTest::newRow("own personal") << u"me"_s << u"private"_s << false << true << true;
        QTest::newRow("colleague's company file") << u"ana"_s << u"org"_s << false << false << true;
        QTest::newRow("colleague's team file") << u"ana"_s << u"unit"_s << false << false << true;
        // Being able to see a personal file through a share does not allow passing it on; only the
        // uploader or a manager may.
        QTest::newRow("shared personal") << u"ana"_s << u"private"_s << false << false << false;
        // "conversation" is neither org nor unit, so it follows the same strict path as a private
        // file.
        QTest::newRow("attachment") << u"ana"_s << u"conversation"_s << false << false << false;
        QTest::newRow("manager") << u"ana"_s << u"conversation"_s << true << true << true;
    }
    void rowRights()
    {
        QFETCH(QString, uploader);
        QFETCH(QString, visibility);
        QFETCH(bool, manager);
        QFETCH(bool, change);
        QFETCH(bool, share);
        const QJsonObject file{{u"uploaded_by"_s, uploader}, {u"visibility"_s, visibility}};
        QCOMPARE(canChangeFile(file, u"me"_s, manager), change);
        QCOMPARE(canShareFile(file, u"me"_s, manager), share);
        // Folders keep the owner under another key, yet the expected answer is the same as for
        // changing a file.
        QCOMPARE(canChangeFolder(QJsonObject{{u"owner_id"_s, uploader}}, u"me"_s, manager), change);
    }

    void teams()
    {
        // One unit per case: u1 is reached by membership, u2 only by leading it, u3 is archived,
        // and u4 has no tie to the user.
        const QJsonArray units{
            QJsonObject{{u"id"_s, u"u1"_s}, {u"name"_s, u"Ventas"_s}, {u"is_archived"_s, false}},
            QJsonObject{{u"id"_s, u"u2"_s},
                        {u"name"_s, u"Diseño"_s},
                        {u"is_archived"_s, false},
                        {u"lead_user_id"_s, u"me"_s}},
            QJsonObject{{u"id"_s, u"u3"_s}, {u"name"_s, u"Archivo"_s}, {u"is_archived"_s, true}},
            QJsonObject{{u"id"_s, u"u4"_s}, {u"name"_s, u"Calidad"_s}, {u"is_archived"_s, false}},
        };
        const auto teamNames = [](const QList<FileTeam> &teams) {
            QStringList out;
            for (const FileTeam &t : teams)
                out.append(t.name);
            return out;
        };
        // u3 is in the membership list yet absent from the result, because being archived is
        // tested first. u2 is not in the list and comes in through lead_user_id.
        QCOMPARE(teamNames(userTeams(units, {u"u1"_s, u"u3"_s}, u"me"_s, false)),
                 (QStringList{u"Diseño"_s, u"Ventas"_s}));
        // A manager gets the live units with an empty membership list; the archived one stays out
        // here too.
        QCOMPARE(teamNames(userTeams(units, {}, u"me"_s, true)),
                 (QStringList{u"Calidad"_s, u"Diseño"_s, u"Ventas"_s}));
    }

    void moveDestinationsInOrder()
    {
        // The helper makes org folders, so the visibility is overwritten for the private and team
        // cases.
        QJsonObject privateFolder = folder(u"f1"_s, u"Notas"_s);
        privateFolder.insert(u"visibility"_s, u"private"_s);
        QJsonObject teamFolder = folder(u"f2"_s, u"Piezas"_s);
        teamFolder.insert(u"visibility"_s, u"unit"_s);
        teamFolder.insert(u"unit_id"_s, u"u1"_s);
        // Its unit u9 is not among the teams passed below, which forces the fallback label.
        QJsonObject otherTeam = folder(u"f3"_s, u"Ajena"_s);
        otherTeam.insert(u"visibility"_s, u"unit"_s);
        otherTeam.insert(u"unit_id"_s, u"u9"_s);
        const QJsonArray out =
            moveDestinations(u"Aurora Textil"_s, {{u"u1"_s, u"Diseño"_s}},
                             {privateFolder, folder(u"f0"_s, u"Actas"_s), teamFolder, otherTeam});
        QStringList labels;
        for (const QJsonValue &v : out)
            labels.append(v.toObject().value(u"label"_s).toString());
        // Three roots come first, then the folders in the order given. Actas follows Notas because
        // moveDestinations does not sort.
        QCOMPARE(labels,
                 (QStringList{u"Mis archivos"_s, u"Empresa (Aurora Textil)"_s, u"Equipo · Diseño"_s,
                              u"   📁 Notas (Mis archivos)"_s, u"   📁 Actas (Empresa)"_s,
                              u"   📁 Piezas (Diseño)"_s, u"   📁 Ajena (Equipo)"_s}));
        QCOMPARE(out.at(2).toObject().value(u"unit"_s).toString(), u"u1"_s);
        // Index 5 is the third folder after the three roots, the one inside the team.
        QCOMPARE(out.at(5).toObject().value(u"folder"_s).toString(), u"f2"_s);
    }

    void sorting()
    {
        const auto file = [](const QString &name, double size, const QString &created) {
            return QJsonObject{
                {u"name"_s, name}, {u"size_bytes"_s, size}, {u"created_at"_s, created}};
        };
        // The rows arrive newest first, with values chosen so that name, size and date each give a
        // different order. The capital C would come before a and b if case counted, and one date
        // has a fraction of a second, so parsing must accept both forms.
        const QJsonArray backendFiles{file(u"b.txt"_s, 30, u"2026-12-03T10:00:00+00:00"_s),
                                      file(u"C.txt"_s, 10, u"2026-12-02T10:00:00+00:00"_s),
                                      file(u"a.txt"_s, 20, u"2026-12-01T10:00:00.5+00:00"_s)};
        // These folders have no created_at, so sorting by date finds two invalid dates, which
        // compare equal, and the stable sort keeps their order.
        const QJsonArray backendFolders{folder(u"1"_s, u"Alfa"_s), folder(u"2"_s, u"beta"_s)};
        struct Case
        {
            SortColumn column;
            bool descending;
            QStringList files;
            QStringList folders;
        };
        const QList<Case> cases{
            {SortColumn::Default,
             false,
             {u"b.txt"_s, u"C.txt"_s, u"a.txt"_s},
             {u"Alfa"_s, u"beta"_s}},
            {SortColumn::Name, false, {u"a.txt"_s, u"b.txt"_s, u"C.txt"_s}, {u"Alfa"_s, u"beta"_s}},
            {SortColumn::Name, true, {u"C.txt"_s, u"b.txt"_s, u"a.txt"_s}, {u"beta"_s, u"Alfa"_s}},
            {SortColumn::Size, false, {u"C.txt"_s, u"a.txt"_s, u"b.txt"_s}, {u"Alfa"_s, u"beta"_s}},
            {SortColumn::Date, false, {u"a.txt"_s, u"C.txt"_s, u"b.txt"_s}, {u"Alfa"_s, u"beta"_s}},
        };
        for (const Case &c : cases) {
            // sortRows works in place, so each case starts from fresh copies of the backend order.
            QJsonArray files = backendFiles, folders = backendFolders;
            sortRows(folders, files, c.column, c.descending, false);
            QCOMPARE(names(files), c.files);
            QCOMPARE(names(folders), c.folders);
        }
    }
};

// Only core classes are used, so the application is created without a GUI and no display is
// needed. The moc include below is required because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestBrowserRules)
#include "tst_browserrules.moc"
