#include "uitesting.h"

#include "theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui::testing {

namespace {

// The Accessible attached object is a child QObject of its item; reading it through the
// meta-object keeps us on public API.
const QObject *accessibleAttached(const QObject *item)
{
    for (const QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

bool effectivelyVisible(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return true;
}

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (QuickHarness::accessibleName(item) == name && effectivelyVisible(item))
        out.append(item);
    auto children = item->childItems();
    // Later siblings paint on top: visit those with higher z first among equals only when
    // they are popups (handled by the caller ordering the overlay first).
    for (QQuickItem *child : children)
        collect(child, name, out);
}

// A popup fading in or out is visible but not yet (or no longer) opened; its dimmer takes
// presses meant for what lies under it. Popups are found by their meta-object's shape so the
// check stays on public API.
bool popupInTransition(const QObject *root)
{
    if (!root)
        return false;
    const auto objects = root->findChildren<QObject *>();
    return std::any_of(objects.begin(), objects.end(), [](const QObject *o) {
        const QMetaObject *mo = o->metaObject();
        if (mo->indexOfProperty("opened") < 0 || mo->indexOfProperty("exit") < 0)
            return false;
        return o->property("visible").toBool() && !o->property("opened").toBool();
    });
}

} // namespace

QuickHarness::QuickHarness(QSize windowSize)
    : m_engine(std::make_unique<QQmlEngine>()), m_size(windowSize)
{
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    Theme::ensureFonts();
}

QuickHarness::~QuickHarness()
{
    delete m_root.data();
    if (m_ownWindow)
        delete m_window.data();
    m_engine.reset();
}

QQuickItem *QuickHarness::rootItem() const
{
    if (auto *item = qobject_cast<QQuickItem *>(m_root.data()))
        return item;
    return m_window ? m_window->contentItem() : nullptr;
}

bool QuickHarness::place(QObject *obj)
{
    m_root = obj;
    if (auto *window = qobject_cast<QQuickWindow *>(obj)) {
        m_window = window;
        m_ownWindow = false;
        if (m_size.isValid())
            window->resize(m_size);
    } else if (auto *item = qobject_cast<QQuickItem *>(obj)) {
        auto *window = new QQuickWindow;
        m_window = window;
        m_ownWindow = true;
        window->resize(m_size);
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(m_size));
        QObject::connect(window, &QWindow::widthChanged, item,
                         [item](int w) { item->setWidth(w); });
        QObject::connect(window, &QWindow::heightChanged, item,
                         [item](int h) { item->setHeight(h); });
    } else {
        std::fprintf(stderr, "root is neither an Item nor a Window\n");
        return false;
    }
    m_window->show();
    m_window->requestActivate();
    return QTest::qWaitForWindowExposed(m_window.data());
}

bool QuickHarness::loadData(const QByteArray &qml, const QUrl &baseUrl)
{
    QQmlComponent component(m_engine.get());
    component.setData(qml, baseUrl);
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    QObject *obj = component.create();
    if (!obj) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return place(obj);
}

bool QuickHarness::load(const QUrl &url, const QVariantMap &initialProperties)
{
    QQmlComponent component(m_engine.get(), url);
    if (component.isError() || !component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    QObject *obj = component.createWithInitialProperties(initialProperties);
    if (!obj) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return place(obj);
}

QString QuickHarness::accessibleName(const QObject *item)
{
    if (!item)
        return {};
    const QObject *attached = accessibleAttached(item);
    return attached ? attached->property("name").toString() : QString();
}

QList<QQuickItem *> QuickHarness::findAll(const QString &name) const
{
    QList<QQuickItem *> out;
    if (!m_window)
        return out;
    QQuickItem *content = m_window->contentItem();
    // Popups live in the window's overlay, the last child of the content item: search it first
    // so that an open dialog's control wins over one hidden behind the dimmer.
    const auto children = content->childItems();
    QList<QQuickItem *> ordered(children.rbegin(), children.rend());
    for (QQuickItem *child : ordered)
        collect(child, name, out);
    return out;
}

QQuickItem *QuickHarness::find(const QString &name) const
{
    const auto all = findAll(name);
    return all.isEmpty() ? nullptr : all.constFirst();
}

QQuickItem *QuickHarness::require(const QString &name) const
{
    QQuickItem *item = find(name);
    if (!item)
        QTest::qFail(qPrintable(u"no visible item named \"%1\""_s.arg(name)), __FILE__, __LINE__);
    return item;
}

void QuickHarness::settle()
{
    // A change just made (an error shown, a field revealed) may still have to be laid out;
    // its polish can move the item before the press arrives.
    if (QQuickTest::qIsPolishScheduled(m_window.data()))
        QQuickTest::qWaitForPolish(m_window.data(), 2000);
    // A popup still moving after the wait is clicked through anyway: the test then fails on
    // what it expected, not here.
    const bool still = QTest::qWaitFor(
        [&] { return !popupInTransition(m_window.data()) && !popupInTransition(m_root.data()); },
        3000);
    Q_UNUSED(still);
}

bool QuickHarness::click(QQuickItem *item, Qt::KeyboardModifiers modifiers)
{
    if (!item || !m_window)
        return false;
    // Settling runs the event loop: a live reload may take the item away meanwhile.
    const QPointer<QQuickItem> target(item);
    settle();
    if (!target || !target->window())
        return false;
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    clickAt(center, modifiers);
    return true;
}

bool QuickHarness::click(const QString &name)
{
    if (!m_window)
        return false;
    // Looked up once things have settled, so the press goes to the item shown then.
    settle();
    return click(find(name));
}

bool QuickHarness::pressWithKeyboard(QQuickItem *item)
{
    if (!item || !m_window)
        return false;
    const QPointer<QQuickItem> target(item);
    settle();
    // A button of a dialog that is still loading its person or rights may be disabled yet.
    if (!waitFor([&] { return target && target->window() && target->isEnabled(); }, 10000))
        return false;
    target->forceActiveFocus(Qt::TabFocusReason);
    if (!waitFor([&] { return target && target->hasActiveFocus(); }, 5000))
        return false;
    pressKey(Qt::Key_Space);
    return true;
}

void QuickHarness::clickAt(QPointF scenePos, Qt::KeyboardModifiers modifiers)
{
    // Event times jump past the double-click interval, so two clicks in a row stay two
    // clicks (a button reports a double click instead of its second click).
    const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50;
    QTest::mousePress(m_window.data(), Qt::LeftButton, modifiers, scenePos.toPoint(), apart);
    QTest::mouseRelease(m_window.data(), Qt::LeftButton, modifiers, scenePos.toPoint());
    QCoreApplication::processEvents();
}

bool QuickHarness::typeText(QQuickItem *item, const QString &text)
{
    if (!item || !m_window)
        return false;
    item->forceActiveFocus(Qt::OtherFocusReason);
    // One press/release per character, carrying the text so accents and ñ arrive as typed.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString ch = text.mid(i, 1);
        const int key = ch.at(0).isLetterOrNumber() && ch.at(0).unicode() < 128
                            ? ch.toUpper().at(0).unicode()
                            : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch);
        QCoreApplication::sendEvent(m_window.data(), &press);
        QCoreApplication::sendEvent(m_window.data(), &release);
    }
    QCoreApplication::processEvents();
    return true;
}

bool QuickHarness::typeText(const QString &name, const QString &text)
{
    return typeText(find(name), text);
}

void QuickHarness::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_window.data(), key, modifiers);
    QCoreApplication::processEvents();
}

QQuickItem *QuickHarness::focusedItem() const
{
    return m_window ? m_window->activeFocusItem() : nullptr;
}

bool QuickHarness::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

QImage QuickHarness::grabImage() const
{
    return m_window ? m_window->grabWindow() : QImage();
}

QString QuickHarness::screenshotPath(const QString &name)
{
    const QString dir = QStringLiteral(KORVI_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + u'/' + name + u".png"_s;
}

bool QuickHarness::grab(const QString &nameOrPath) const
{
    const QString path = nameOrPath.contains(u'/') ? nameOrPath : screenshotPath(nameOrPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return grabImage().save(path);
}

} // namespace korvi::ui::testing
