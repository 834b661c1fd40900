/*
 * Parses a URL strictly, checks it against a fixed list of schemes and passes it to a replaceable
 * launcher, by default the desktop's own.
 */
#include "externalopener.h"

#include <QDesktopServices>

namespace korvi::shell {

ExternalOpener::ExternalOpener(QObject *parent)
    : QObject(parent), m_launch([](const QUrl &u) { return QDesktopServices::openUrl(u); })
{
}

bool ExternalOpener::isAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto" || scheme == u"tel")
        return !url.path().isEmpty();
    // macOS system settings panes; harmless elsewhere (no handler, nothing opens).
    return scheme == u"x-apple.systempreferences";
}

bool ExternalOpener::openUrl(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!isAllowed(u))
        return false;
    return m_launch(u);
}

} // namespace korvi::shell
