// A folder of 5,000 files in the real listing (offscreen, software renderer): time from the
// rows arriving to the first rendered frame, and the frame cost of scrolling through them.
// Baseline in the same run: the same rows in a list of one-line text rows.
#include "bench.h"
#include "filebrowsermodel.h"
#include "uitesting.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

// Times a FileTable against a plain ListView in one scene. Both draw on the rows of a single
// FileBrowserModel, so one setRows call feeds the two, and main hides one list while it measures
// the other because a window grab renders whatever is visible. A paint round empties the model,
// renders, then times the refill together with one frame. Scrolling uses the rows left by the last
// round of the first paint series, so that series has to run before it.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_FilesPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

namespace {

// Each list takes half of the window's width, 550 of 1,100 pixels, so their frames cover equal
// areas.
const QByteArray kHarness = R"(
import QtQuick
import Korvi.Ui
import Korvi.Files
Item {
    width: 1100; height: 800
    property alias table: table
    property alias plain: plain
    property alias browser: browser
    FileBrowserModel { id: browser }
    FileTable { id: table; model: browser; width: parent.width / 2; height: parent.height }
    ListView {
        id: plain
        x: parent.width / 2; width: parent.width / 2; height: parent.height
        clip: true
        model: browser.rows
        delegate: Text { required property string name; width: ListView.view.width; height: 48; text: name }
    }
}
)";

// Builds n rows that differ in id, name and size, with the type cycling through the five in mimes.
QList<files::FileRows::Row> makeRows(int n)
{
    QList<files::FileRows::Row> rows;
    const QStringList mimes{u"application/pdf"_s, u"image/png"_s, u"text/plain"_s, u"video/mp4"_s,
                            u"application/vnd.ms-excel"_s};
    for (int i = 0; i < n; ++i) {
        files::FileRows::Row r;
        // The index padded to 12 digits completes a UUID-shaped id, so row 7 ends in 000000000007.
        // Sizes grow by 1,024 bytes a row, from 1,024 for the first to 5,120,000 for the last of
        // 5,000.
        r.record =
            QJsonObject{{u"id"_s, u"00000000-0000-4000-8000-%1"_s.arg(i, 12, 10, QChar(u'0'))},
                        {u"name"_s, u"Informe %1 de la temporada.pdf"_s.arg(i)},
                        {u"mime_type"_s, mimes.at(i % mimes.size())},
                        {u"size_bytes"_s, double(1024 * (i + 1))},
                        {u"visibility"_s, u"org"_s}};
        r.owner = u"Ana Díaz"_s;
        r.date = u"20 dic 2026"_s;
        r.canChange = true;
        r.canShare = true;
        rows.append(std::move(r));
    }
    return rows;
}

using korvi::bench::median;

// Steps down by 120 pixels until the end or maxFrames, after one untimed frame at the top. The
// clock starts before the position changes, so rows the list creates in response to the move count
// towards the frame.
QList<double> scrollFrames(QuickHarness &h, QQuickItem *list, int maxFrames)
{
    QList<double> frames;
    list->setProperty("contentY", 0);
    h.grabImage();
    for (int i = 0; i < maxFrames && !list->property("atYEnd").toBool(); ++i) {
        QElapsedTimer t;
        t.start();
        list->setProperty("contentY", list->property("contentY").toDouble() + 120);
        h.grabImage();
        frames.append(double(t.nsecsElapsed()) / 1e6);
    }
    return frames;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QGuiApplication is constructed, since that is when the platform is
    // chosen. A value given by the caller is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int total = 5000;
    QuickHarness h({1100, 800});
    if (!h.loadData(kHarness, QUrl(u"qrc:/bench-files.qml"_s)))
        return 1;
    auto &browser = *h.root()->property("browser").value<files::FileBrowserModel *>();
    // Runs the event loop for 200 ms, so that events left over from loading the scene do not fall
    // into the first measurement.
    QTest::qWait(200);
    auto *table = h.root()->property("table").value<QQuickItem *>();
    // The scroll position belongs to the list inside the table, so that item is the one driven
    // below.
    auto *list = table->property("list").value<QQuickItem *>();
    auto *plain = h.root()->property("plain").value<QQuickItem *>();

    // First paint after data: rows handed over, then one synchronous frame (window grab
    // included, as in the baseline).
    plain->setVisible(false);
    QList<double> paints;
    for (int round = 0; round < 5; ++round) {
        // Emptying the model and rendering once, outside the timing, makes each round start from a
        // list with no rows on screen.
        browser.rows()->setRows({});
        h.grabImage();
        // Built before the clock starts and then moved into the model, so making the 5,000 records
        // is not part of the paint time.
        auto rows = makeRows(total);
        QElapsedTimer t;
        t.start();
        browser.rows()->setRows(std::move(rows));
        h.grabImage();
        paints.append(double(t.nsecsElapsed()) / 1e6);
    }
    // The lists share the model: each is measured with the other hidden.
    const QList<double> viewFrames = scrollFrames(h, list, 400);
    plain->setVisible(true);
    table->setVisible(false);
    // The 400 frames are what ends this run: 400 steps of 120 pixels cover 48,000, while 5,000
    // rows of 48 pixels make a list 240,000 high.
    const QList<double> plainFrames = scrollFrames(h, plain, 400);
    table->setVisible(true);

    // Baseline first paint: the plain list alone.
    QList<double> plainPaints;
    table->setVisible(false);
    // Repeats the earlier rounds step for step with the table hidden, so any change to the timed
    // part has to be made in both loops for the ratio to keep its meaning.
    for (int round = 0; round < 5; ++round) {
        browser.rows()->setRows({});
        h.grabImage();
        auto rows = makeRows(total);
        QElapsedTimer t;
        t.start();
        browser.rows()->setRows(std::move(rows));
        h.grabImage();
        plainPaints.append(double(t.nsecsElapsed()) / 1e6);
    }

    // With five rounds the median is the third fastest, so one slow first round does not shift the
    // result.
    const double paint = median(paints), plainPaint = median(plainPaints);
    const double vf = median(viewFrames), pf = median(plainFrames);
    std::printf("file listing of %d files, software renderer, 1100x800 window:\n", total);
    std::printf("  first paint after data: median %.1f ms (target < 100 ms)\n", paint);
    std::printf("  baseline first paint, one-line text rows alone: median %.1f ms\n", plainPaint);
    std::printf(
        "  scrolling: median frame %.2f ms over %lld frames; baseline %.2f ms over %lld frames\n",
        vf, qsizetype(viewFrames.size()), pf, qsizetype(plainFrames.size()));
    // Skipped when a baseline is 0, which would make the division meaningless; 45 ms against 30 ms
    // prints as 1.50x.
    if (plainPaint > 0 && pf > 0)
        std::printf("  ratios listing / baseline: first paint %.2fx, scroll frame %.2fx\n",
                    paint / plainPaint, vf / pf);
    return 0;
}
