/*
 * Saves and restores window placement as one JSON object per window label in a shared file.
 * restore() sets the minimum size, starts tracking the normal geometry and then applies the saved
 * state. The tracker keeps that geometry in a dynamic property on the window, and capture() reads
 * it back when the window is maximized or full screen. The service holds nothing but the path, so
 * each load and save reads the file afresh.
 */
#include "windowstate.h"

#include "sessionstore.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QWindow>

namespace korvi::shell {

QJsonObject WindowState::toJson() const
{
    return QJsonObject{
        {QStringLiteral("x"), geometry.x()},          {QStringLiteral("y"), geometry.y()},
        {QStringLiteral("width"), geometry.width()},  {QStringLiteral("height"), geometry.height()},
        {QStringLiteral("maximized"), maximized},     {QStringLiteral("visible"), visible},
        {QStringLiteral("decorations"), decorations}, {QStringLiteral("fullscreen"), fullscreen}};
}

std::optional<WindowState> WindowState::fromJson(const QJsonObject &o)
{
    // A missing or non-numeric size reads as 0, so an unknown label, which arrives as an empty
    // object, is rejected here too.
    const auto w = o.value(QStringLiteral("width")).toInt();
    const auto h = o.value(QStringLiteral("height")).toInt();
    if (w <= 0 || h <= 0)
        return std::nullopt;
    WindowState s;
    s.geometry =
        QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(), w, h);
    s.maximized = o.value(QStringLiteral("maximized")).toBool();
    // These two default to true, so an entry without them still gives a visible, decorated window.
    s.visible = o.value(QStringLiteral("visible")).toBool(true);
    s.decorations = o.value(QStringLiteral("decorations")).toBool(true);
    s.fullscreen = o.value(QStringLiteral("fullscreen")).toBool();
    return s;
}

std::optional<WindowState> WindowStateService::load(const QString &label) const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(f.readAll());
    return WindowState::fromJson(doc.object().value(label).toObject());
}

WindowState WindowStateService::capture(const QWindow *window)
{
    WindowState s;
    const auto st = window->windowStates();
    s.maximized = st.testFlag(Qt::WindowMaximized);
    s.fullscreen = st.testFlag(Qt::WindowFullScreen);
    s.visible = window->isVisible();
    s.decorations = !window->flags().testFlag(Qt::FramelessWindowHint);
    // While maximized the geometry to keep is the one the window returns to.
    s.geometry = window->geometry();
    // Without a tracked value the current geometry is kept.
    if ((s.maximized || s.fullscreen) && window->property("korviNormalGeometry").isValid())
        s.geometry = window->property("korviNormalGeometry").toRect();
    return s;
}

// Remembers the geometry the window had while in the normal state, so that a
// maximized window is saved with the size it returns to.
static void trackNormalGeometry(QWindow *window)
{
    auto remember = [window] {
        // Maximized, full-screen and minimized geometry must not overwrite the remembered one.
        if (window->windowStates() != Qt::WindowNoState)
            return;
        // Window managers honour the minimum size; without one, hold it ourselves.
        const QSize min = window->minimumSize();
        if (window->width() < min.width() || window->height() < min.height()) {
            // With a minimum of 1024x680, a width of 800 and height of 900 become 1024x900. The
            // resize triggers this handler again, and that pass stores the result.
            window->resize(std::max(window->width(), min.width()),
                           std::max(window->height(), min.height()));
            return;
        }
        window->setProperty("korviNormalGeometry", window->geometry());
    };
    QObject::connect(window, &QWindow::xChanged, window, remember);
    QObject::connect(window, &QWindow::yChanged, window, remember);
    QObject::connect(window, &QWindow::widthChanged, window, remember);
    QObject::connect(window, &QWindow::heightChanged, window, remember);
}

void WindowStateService::restore(QWindow *window, const QString &label) const
{
    // Comes before tracking, because the tracker reads its lower bound from the window.
    window->setMinimumSize(QSize(kMinWidth, kMinHeight));
    trackNormalGeometry(window);
    const auto saved = load(label);
    if (!saved) {
        QRect r(0, 0, kDefaultWidth, kDefaultHeight);
        // On a 1920x1080 available area starting at 0,0, the default 1440x900 lands at 240,90.
        if (auto *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
            r.moveCenter(screen->availableGeometry().center());
        window->setGeometry(r);
        window->setProperty("korviNormalGeometry", r);
        return;
    }
    QRect g = saved->geometry;
    // Raises a size saved below the minimum: 900x700 becomes 1024x700, with its position
    // unchanged.
    g.setWidth(std::max(g.width(), kMinWidth));
    g.setHeight(std::max(g.height(), kMinHeight));
    window->setGeometry(g);
    // Stored directly rather than left to the change signals, which do not fire when the geometry
    // is already the same.
    window->setProperty("korviNormalGeometry", g);
    window->setFlag(Qt::FramelessWindowHint, !saved->decorations);
    Qt::WindowStates states;
    if (saved->maximized)
        states |= Qt::WindowMaximized;
    if (saved->fullscreen)
        states |= Qt::WindowFullScreen;
    // Applied after the geometry, so that leaving the maximized or full-screen state has a normal
    // size to return to.
    window->setWindowStates(states);
}

bool WindowStateService::save(const QWindow *window, const QString &label) const
{
    QJsonObject root;
    QFile f(m_path);
    // The existing entries are read first so that other labels survive; an unreadable file starts
    // from an empty object.
    if (f.open(QIODevice::ReadOnly))
        root = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    root.insert(label, capture(window).toJson());
    return SessionStore::writeAtomically(m_path, QJsonDocument(root).toJson());
}

} // namespace korvi::shell
