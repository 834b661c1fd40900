// The organisation page's three tabs at company size (2,000 people, 150 units, 60 job
// titles): from the data being at hand to the tab's first rendered frame, each beside the
// same tab over an empty company in the same run.
#include "backendclient.h"
#include "companyload.h"
#include "organizationdata.h"
#include "peopleroster.h"
#include "sessionprovider.h"
#include "sessionstore.h"
#include "structuredata.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

// Times the page's tabs by creating each one from a small QML snippet and grabbing the window,
// with the full company and with none. main sets up one engine, one window and one set of data
// objects, and the paint lambda refills those objects before each sample, so samples have to run
// one after another. The data and the compiled component are in place before the clock starts,
// which leaves object creation, bindings and drawing as the timed part. The session provider is
// installed before the first tab is created.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)

using namespace korvi;
using namespace korvi::org;
using namespace Qt::Literals::StringLiterals;

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so the name has to be in
    // the environment before that. A value the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // Signed out, with no company: the tabs only read what is handed to them.
    shell::SessionStore store(dir.filePath(u"session.json"_s));
    backend::BackendClient client(QUrl(u"http://127.0.0.1:9"_s), u"bench"_s, &store);
    account::SessionProvider account(&client);
    account::SessionProvider::setInstance(&account);

    const bench::Company company = bench::makeCompany();
    PeopleRoster roster(nullptr, nullptr);
    StructureData structure(static_cast<account::SessionProvider *>(nullptr));
    OrganizationData orgData;

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQuickWindow window;
    window.resize(1176, 700);
    window.show();

    // Returns the milliseconds from creating the tab to its grabbed frame, or -1 on failure. The
    // tab is destroyed when obj leaves scope, after the time is taken, so the next call starts
    // without it in the window.
    const auto paint = [&](const QByteArray &qml, bool full) -> double {
        roster.setPeople(full ? company.people : QList<QJsonObject>{});
        structure.setData(full ? company.unitRows : QJsonArray(),
                          full ? company.memberRows : QJsonArray(),
                          full ? company.titles : QJsonArray());
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(u"qrc:/bench-orgpage.qml"_s));
        // A component that is still loading fails here as well as one with errors, so a snippet
        // can import only what loads at once.
        if (!component.isReady()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return -1;
        }
        const auto t0 = bench::Clock::now();
        std::unique_ptr<QObject> obj(component.createWithInitialProperties(
            {{u"structure"_s, QVariant::fromValue(&structure)},
             {u"orgData"_s, QVariant::fromValue(&orgData)}}));
        auto *item = qobject_cast<QQuickItem *>(obj.get());
        if (!item) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return -1;
        }
        item->setParentItem(window.contentItem());
        if (window.grabWindow().isNull())
            return -1;
        return bench::ms(t0, bench::Clock::now());
    };
    const QByteArray directory =
        "import QtQuick\nimport Korvi.Org\nDirectoryTab { width: 1176; height: 700 }";
    // The snippet declares both names because paint hands the same two initial properties to every
    // tab.
    const QByteArray chart =
        "import QtQuick\nimport Korvi.Org\nOrgChartView { width: 1176; height: 700; "
        "property var structure; property var orgData }";
    const QByteArray tree =
        "import QtQuick\nimport Korvi.Org\nimport Korvi.Router\n"
        "StructureTab {\n id: t\n width: 1176\n height: 700\n property var orgData\n"
        " router: Router {}\n editor: ed\n UnitEditor { id: ed; structure: t.structure }\n}";
    std::printf(
        "organisation page tabs: %d people, %d units, %d job titles; first frame after data\n",
        bench::kPeople, bench::kUnits, int(company.titles.size()));
    bool within = true;
    for (const auto &[name, qml] :
         {std::pair{"Directorio", directory}, std::pair{"Organigrama", chart},
          std::pair{"Estructura y cargos", tree}}) {
        if (paint(qml, true) < 0 || paint(qml, false) < 0) // warm-up: component compile
            return 1;
        std::vector<double> full, empty;
        // Full and empty samples alternate, so a change in machine load during the run reaches
        // both medians and disturbs their ratio less.
        for (int r = 0; r < bench::kRuns; ++r) {
            full.push_back(paint(qml, true));
            empty.push_back(paint(qml, false));
        }
        const double f = bench::median(full), e = bench::median(empty);
        std::printf("%-20s median %8.2f ms, empty company %8.2f ms, ratio %6.2f\n", name, f, e,
                    e > 0 ? f / e : 0.0);
        within = within && f <= 100;
    }
    std::printf("within 100 ms            %s\n", within ? "yes" : "no");
    // The provider is a local of main, so the shared instance pointer is cleared before the
    // provider is destroyed.
    account::SessionProvider::setInstance(nullptr);
    return 0;
}
