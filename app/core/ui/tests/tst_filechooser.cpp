// The shared file chooser as the offscreen platform shows it (Qt's own dialog, no desktop
// chooser): it opens in the home folder with Spanish labels and cancels without choosing.
#include "qtdialogs.h"
#include "theme.h"
#include "uitesting.h"

#include <QDir>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)

using namespace korvi::ui;
using namespace korvi::ui::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Qt's own dialog names its controls by their text only.
QQuickItem *withText(const QuickHarness &h, const QString &text, QQuickItem *from = nullptr)
{
    QQuickItem *item = from ? from : h.window()->contentItem();
    if (!item->isVisible())
        return nullptr;
    if (item->property("text").toString() == text)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *hit = withText(h, text, child))
            return hit;
    }
    return nullptr;
}

} // namespace

class TestFileChooser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareQtDialogs(); }

    void opensAtHomeAndCancels()
    {
        Theme::instance()->setAppearance(u"light"_s);
        QuickHarness h(QSize(1024, 680));
        QVERIFY(h.loadData(R"(
import QtQuick
import Korvi.Ui
Rectangle {
    color: Theme.bg
    property alias chooser: chooser
    property int chosenCount: 0
    property int cancelCount: 0
    FileChooser {
        id: chooser
        onChosen: chosenCount++
        onRejected: cancelCount++
    }
}
)"));
        auto *chooser = h.root()->property("chooser").value<QObject *>();
        QVERIFY(chooser);
        QCOMPARE(chooser->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
        // The harness places the item in its window after creation: name the window here.
        chooser->setProperty("parentWindow", QVariant::fromValue<QWindow *>(h.window()));
        QVERIFY(QMetaObject::invokeMethod(chooser, "open"));
        QVERIFY(h.waitFor([&] { return withText(h, u"Cancelar"_s) && withText(h, u"Abrir"_s); },
                          10000));
        QVERIFY(withText(h, u"Nombre del archivo"_s) || withText(h, u"Tipo de archivo"_s));
        QVERIFY(!withText(h, u"Filter"_s));
        QTest::qWait(200); // the opening transition, for the pictures
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            Theme::instance()->setAppearance(appearance);
            QTest::qWait(50);
            QVERIFY(h.grab(u"ui-file-chooser-"_s + appearance));
        }
        QVERIFY(h.click(withText(h, u"Cancelar"_s)));
        QVERIFY(h.waitFor([&] { return h.root()->property("cancelCount").toInt() == 1; }));
        QVERIFY(h.waitFor([&] { return !withText(h, u"Cancelar"_s); }));
        QCOMPARE(h.root()->property("chosenCount").toInt(), 0);
        Theme::instance()->setAppearance(u"light"_s);
    }
};

QTEST_MAIN(TestFileChooser)
#include "tst_filechooser.moc"
