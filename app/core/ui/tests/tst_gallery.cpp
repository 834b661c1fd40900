/*
 * Drives the QML gallery page with simulated clicks and key presses and checks how its modal,
 * confirm dialog, toasts, popover, choice list and buttons respond. Each test run loads a new
 * window, but Theme and DialogService are shared by the whole process, so init() sets the
 * appearance and the toast clock again first. Items are looked up by accessible name, which ties
 * the tests to the Spanish texts on the page. Transitions and focus changes finish later, so most
 * results are polled with waitFor(), and pictures follow a short fixed wait.
 */
#include "dialogservice.h"
#include "theme.h"
#include "uitesting.h"

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin must be referenced like this, at global scope, or its types may
// be absent when the page loads.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)

using namespace korvi::ui;
using namespace korvi::ui::testing;
using namespace Qt::Literals::StringLiterals;

class TestGallery : public QObject
{
    Q_OBJECT

    std::unique_ptr<QuickHarness> h;
    // Milliseconds, read by the toast model through the clock set in init(). It moves just when a
    // test assigns it.
    qint64 fakeNow = 0;

    bool openGallery()
    {
        h = std::make_unique<QuickHarness>(QSize(1440, 1160));
        return h->load(QUrl(u"qrc:/gallery/Gallery.qml"_s));
    }

private slots:
    void init()
    {
        Theme::instance()->setAppearance(u"light"_s);
        fakeNow = 0;
        // The lambda reads fakeNow on every call, so assigning the member later is enough to move
        // time. It is set before the page loads, so the toasts a test raises are stamped with fake
        // time.
        DialogService::instance()->toasts()->setClock([this] { return fakeNow; });
        QVERIFY(openGallery());
    }
    void cleanup() { h.reset(); }

    void screenshotsInBothThemes()
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            Theme::instance()->setAppearance(appearance);
            // Both pictures come from the same window. The wait runs the event loop so that the
            // new colours can be drawn before the grab.
            QTest::qWait(50);
            QVERIFY(h->grab(u"ui-gallery-"_s + appearance));
        }
    }

    void modalEscapeClosesAndFocusReturns()
    {
        // Kept as a pointer because the last check asks whether this very item has focus again
        // after the modal closes.
        QQuickItem *opener = h->require(u"Abrir diálogo"_s);
        QVERIFY(h->click(opener));
        // The first input takes focus shortly after opening.
        QVERIFY(h->waitFor([&] {
            return h->focusedItem() &&
                   QuickHarness::accessibleName(h->focusedItem()) == u"Nombre del canal"_s;
        }));
        QVERIFY(h->find(u"Cerrar"_s));
        QTest::qWait(200); // let the opening transition finish for the picture
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            Theme::instance()->setAppearance(appearance);
            QTest::qWait(30);
            QVERIFY(h->grab(u"ui-modal-"_s + appearance));
        }
        h->pressKey(Qt::Key_Escape);
        QVERIFY(h->waitFor([&] { return !h->find(u"Nuevo canal"_s); }));
        QVERIFY(h->waitFor([&] { return opener->hasActiveFocus(); }));
    }

    void modalCloseButtonCloses()
    {
        QVERIFY(h->click(u"Abrir diálogo"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Cerrar"_s); }));
        QTest::qWait(200);
        QVERIFY(h->click(u"Cerrar"_s));
        QVERIFY(h->waitFor([&] { return !h->find(u"Nuevo canal"_s); }));
    }

    // One row for each way out of the dialog. The answers are texts because lastAnswer is compared
    // as text: "false" is not empty, so an empty value can mean that no answer has arrived yet.
    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::newRow("backdrop press") << u"backdrop"_s << u"false"_s;
        QTest::newRow("escape") << u"escape"_s << u"false"_s;
        QTest::newRow("cancel") << u"Cancelar"_s << u"false"_s;
        QTest::newRow("close button") << u"Cerrar"_s << u"false"_s;
        QTest::newRow("confirm button") << u"Eliminar"_s << u"true"_s;
    }
    void confirmAnswers()
    {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QVERIFY(h->click(u"Eliminar canal"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Eliminar"_s); }));
        // The confirm button holds the initial focus.
        QVERIFY(h->waitFor(
            [&] { return QuickHarness::accessibleName(h->focusedItem()) == u"Eliminar"_s; }));
        if (how == u"Eliminar" || how == u"Cancelar") {
            QTest::qWait(200);
            // The pictures must be taken before the answer, since the dialog is gone afterwards.
            if (how == u"Eliminar") {
                Theme::instance()->setAppearance(u"dark"_s);
                QTest::qWait(30);
                QVERIFY(h->grab(u"ui-confirm-dark"_s));
                Theme::instance()->setAppearance(u"light"_s);
                QTest::qWait(30);
                QVERIFY(h->grab(u"ui-confirm-light"_s));
            }
        }
        // The first two rows name a gesture. The others hold the accessible name of a button, so
        // they go to click() unchanged.
        if (how == u"backdrop")
            h->clickAt(QPointF(8, 300));
        else if (how == u"escape")
            h->pressKey(Qt::Key_Escape);
        else
            QVERIFY(h->click(how));
        QVERIFY(
            h->waitFor([&] { return !h->root()->property("lastAnswer").toString().isEmpty(); }));
        QCOMPARE(h->root()->property("lastAnswer").toString(), answer);
        QVERIFY(!DialogService::instance()->confirmOpen());
    }

    void toastsExpireByTheClock()
    {
        QVERIFY(h->click(u"Mostrar aviso"_s));
        QVERIFY(h->click(u"Aviso con acción"_s));
        QVERIFY(h->click(u"Aviso de error"_s));
        QVERIFY(h->waitFor([&] {
            return h->find(u"Cambios guardados"_s) && h->find(u"Mensaje eliminado"_s) &&
                   h->find(u"No se pudo guardar el evento."_s);
        }));
        QTest::qWait(200);
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            Theme::instance()->setAppearance(appearance);
            QTest::qWait(30);
            QVERIFY(h->grab(u"ui-toasts-"_s + appearance));
        }
        ToastModel *toasts = DialogService::instance()->toasts();
        // All three toasts were raised at time 0. At 4199 the plain ones have one millisecond
        // left, and at 4200 they are due. Assigning fakeNow wakes nothing by itself, so
        // expireDue() is called by hand.
        fakeNow = 4199;
        toasts->expireDue();
        QVERIFY(h->find(u"Cambios guardados"_s));
        fakeNow = 4200;
        toasts->expireDue();
        QVERIFY(h->waitFor([&] { return !h->find(u"Cambios guardados"_s); }));
        // The error toast was due at the same instant as the plain one, so it must be gone without
        // another wait.
        QVERIFY(!h->find(u"No se pudo guardar el evento."_s));
        QVERIFY(h->find(u"Mensaje eliminado"_s)); // with an action: 15000 ms

        // Pressing the action runs it and removes its toast.
        QVERIFY(h->click(u"Deshacer"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Mensaje restaurado"_s); }));
        QVERIFY(!h->find(u"Mensaje eliminado"_s));
    }

    void popoverClosesOnEscapeAndOutsidePress()
    {
        QVERIFY(h->click(u"Más opciones"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Cerrar sesión"_s); }));
        QTest::qWait(150);
        QVERIFY(h->grab(u"ui-popover-light"_s));
        h->pressKey(Qt::Key_Escape);
        QVERIFY(h->waitFor([&] { return !h->find(u"Cerrar sesión"_s); }));

        QVERIFY(h->click(u"Más opciones"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Cerrar sesión"_s); }));
        // The trigger toggles it; a press elsewhere closes it.
        QVERIFY(h->click(u"Más opciones"_s));
        QVERIFY(h->waitFor([&] { return !h->find(u"Cerrar sesión"_s); }));
        QVERIFY(h->click(u"Más opciones"_s));
        QVERIFY(h->waitFor([&] { return h->find(u"Cerrar sesión"_s); }));
        // The point must miss both the trigger and the popover. A press on the trigger would close
        // it by toggling and tell nothing about outside presses.
        h->clickAt(QPointF(700, 1050));
        QVERIFY(h->waitFor([&] { return !h->find(u"Cerrar sesión"_s); }));
    }

    void choiceListPicksAnOption()
    {
        QQuickItem *zone = h->require(u"Zona horaria"_s);
        QCOMPARE(zone->property("currentText").toString(), u"America/Santiago"_s);
        QVERIFY(h->click(zone));
        QVERIFY(h->waitFor([&] { return h->find(u"Europe/Madrid"_s); }));
        QTest::qWait(150);
        QVERIFY(h->grab(u"ui-choicelist-light"_s));
        QVERIFY(h->click(u"Europe/Madrid"_s));
        // America/Bogota is neither the old nor the new choice, so its absence shows that the list
        // has closed. Europe/Madrid could not tell, as the control now holds it as its current
        // text.
        QVERIFY(h->waitFor([&] { return !h->find(u"America/Bogota"_s); }));
        QCOMPARE(zone->property("currentText").toString(), u"Europe/Madrid"_s);
    }

    void buttonsActivateByKeyboardButNotWhenBusy()
    {
        QQuickItem *save = h->require(u"Guardar"_s);
        save->forceActiveFocus(Qt::TabFocusReason);
        h->pressKey(Qt::Key_Return);
        h->pressKey(Qt::Key_Space);
        // Return and Space count as one activation each, which makes 2.
        QCOMPARE(h->root()->property("primaryClicks").toInt(), 2);

        QQuickItem *busy = h->require(u"Guardando"_s);
        QVERIFY(h->click(busy));
        busy->forceActiveFocus(Qt::TabFocusReason);
        h->pressKey(Qt::Key_Return);
        h->pressKey(Qt::Key_Space);
        // Three attempts were made, by mouse, Return and Space, and none may be counted.
        QCOMPARE(h->root()->property("busyClicks").toInt(), 0);
        QVERIFY(h->find(u"Cargando"_s)); // the spinner stands in for the icon
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for the
// meta-object code to be built.
QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"
