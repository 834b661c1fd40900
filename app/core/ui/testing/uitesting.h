#pragma once

// Offscreen harness for screen tests: loads QML with the app's import path into a real
// window, finds controls by their accessible name, drives mouse and keyboard, and saves
// screenshots.
//
//   korvi::ui::testing::QuickHarness h({1280, 800});
//   QVERIFY(h.load(QUrl(u"qrc:/qt/qml/Korvi/Frame/SignIn.qml"_s)));   // an Item or a Window
//   QVERIFY(h.typeText(u"Correo electrónico"_s, u"ana@example.com"_s));
//   QVERIFY(h.click(u"Iniciar sesión"_s));
//   QVERIFY(h.waitFor([&] { return h.find(u"Chat"_s); }));
//   h.grab(u"signin-light"_s);            // ${CMAKE_BINARY_DIR}/screenshots/signin-light.png
//
// find() looks at visible items only, popups and dialogs included (topmost popup first, then
// scene order); an item's name is its `Accessible.name`, which every Korvi.Ui control carries.
// Run with QT_QPA_PLATFORM=offscreen and QT_QUICK_BACKEND=software (korvi_add_qt_test sets both).
//
// Wiring a screen test: link `korvi_ui_testing` plus the QML plugin targets of the modules the
// screen imports (`korvi_uiplugin`, ...), and import them once in the test source:
//   #include <QtQml/qqmlextensionplugin.h>
//   Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
// Light and dark pictures: `korvi::ui::Theme::instance()->setAppearance(u"dark"_s)`, then grab.
// Toasts without waiting: `DialogService::instance()->toasts()->setClock(...)` and expireDue().
// Two clicks in a row never merge into a double click.

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace korvi::ui::testing {

class QuickHarness
{
public:
    explicit QuickHarness(QSize windowSize = {1280, 800});
    ~QuickHarness();
    QuickHarness(const QuickHarness &) = delete;
    QuickHarness &operator=(const QuickHarness &) = delete;

    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickWindow *window() const { return m_window; }
    QObject *root() const { return m_root; }
    // The root item, or the window's content item when the root is a Window.
    QQuickItem *rootItem() const;

    // Creates the component; an Item root goes into the harness window filling it, a Window
    // root is used as is. Shows the window and waits until it is exposed. Errors are printed.
    bool load(const QUrl &url, const QVariantMap &initialProperties = {});
    bool loadData(const QByteArray &qml,
                  const QUrl &baseUrl = QUrl(QStringLiteral("qrc:/harness.qml")));

    static QString accessibleName(const QObject *item);
    // Visible items whose accessible name is `name` (first = topmost popup first, then scene
    // order).
    QList<QQuickItem *> findAll(const QString &name) const;
    QQuickItem *find(const QString &name) const;
    // Like find(), but fails the running QtTest when there is none.
    QQuickItem *require(const QString &name) const;

    bool click(QQuickItem *item, Qt::KeyboardModifiers modifiers = {});
    bool click(const QString &name);
    void clickAt(QPointF scenePos, Qt::KeyboardModifiers modifiers = {});
    // Presses a button from the keyboard (focus, then Space) once things have settled and it is
    // enabled; false when it went away or never became pressable.
    bool pressWithKeyboard(QQuickItem *item);
    // Gives the item keyboard focus and types the text (its current text stays: clear first
    // with `item->setProperty("text", "")` when needed).
    bool typeText(QQuickItem *item, const QString &text);
    bool typeText(const QString &name, const QString &text);
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    QQuickItem *focusedItem() const;

    // Processes events until `condition` holds or the time runs out. The default leaves room for
    // a loaded machine (a first dialog compiles its QML); a met condition returns at once.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);

    // Renders the window; a bare name goes to screenshotPath(name).
    QImage grabImage() const;
    bool grab(const QString &nameOrPath) const;
    static QString screenshotPath(const QString &name);

private:
    bool place(QObject *obj);
    // Waits for a pending layout and for dialogs fading in or out.
    void settle();

    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_root;
    bool m_ownWindow = false;
    QSize m_size;
};

} // namespace korvi::ui::testing
