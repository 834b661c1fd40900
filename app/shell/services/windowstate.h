#pragma once

#include <QJsonObject>
#include <QRect>
#include <QString>

class QWindow;

namespace korvi::shell {

// The main window's saved state (.window-state.json): all six flags.
struct WindowState
{
    QRect geometry; // inner (client) geometry in logical pixels
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;

    QJsonObject toJson() const;
    static std::optional<WindowState> fromJson(const QJsonObject &o);
};

class WindowStateService
{
public:
    static constexpr int kDefaultWidth = 1440;
    static constexpr int kDefaultHeight = 900;
    static constexpr int kMinWidth = 1024;
    static constexpr int kMinHeight = 680;

    explicit WindowStateService(QString filePath) : m_path(std::move(filePath)) {}

    // Applies the saved state of `label`, or centres the window at the default size.
    void restore(QWindow *window, const QString &label = QStringLiteral("main")) const;
    // Captures the window's state and writes the file.
    bool save(const QWindow *window, const QString &label = QStringLiteral("main")) const;

    std::optional<WindowState> load(const QString &label) const;
    static WindowState capture(const QWindow *window);

private:
    QString m_path;
};

} // namespace korvi::shell
