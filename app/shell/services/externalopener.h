#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace korvi::shell {

// Opens URLs with the system's default handler; only web, mail, telephone and
// system-preferences URLs are allowed, anything else is refused silently.
class ExternalOpener : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the shell")

public:
    using Launcher = std::function<bool(const QUrl &)>;

    explicit ExternalOpener(QObject *parent = nullptr);

    static bool isAllowed(const QUrl &url);
    // Returns true when the URL was handed to the system.
    Q_INVOKABLE bool openUrl(const QString &url);

    void setLauncher(Launcher launcher) { m_launch = std::move(launcher); }

private:
    Launcher m_launch;
};

} // namespace korvi::shell
