/*
 * Keeps a list of visited locations and an index to the current one. navigate() appends or
 * overwrites an entry and moveTo() shifts the index; both change the state first, then emit
 * locationChanged, and sectionChanged only if the first path segment differs. The list starts with
 * "/" and is never emptied, so the index always points at an entry.
 */
#include "router.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace korvi::core {

Router::Router(QObject *parent) : QObject(parent) {}

QString Router::normalize(const QString &location)
{
    QString l = location.trimmed();
    if (l.isEmpty() || !l.startsWith(u'/'))
        l.prepend(u'/');
    return l;
}

QString Router::sectionOf(const QString &location)
{
    QString p = location.section(u'?', 0, 0);
    const QStringList parts = p.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

QString Router::path() const
{
    return location().section(u'?', 0, 0);
}

QString Router::queryValue(const QString &key) const
{
    const QUrlQuery q(location().section(u'?', 1));
    return q.hasQueryItem(key) ? q.queryItemValue(key, QUrl::FullyDecoded) : QString();
}

void Router::navigate(const QString &location, bool replace)
{
    const QString target = normalize(location);
    const QString oldSection = section();
    if (replace) {
        // Entries ahead of the current one survive a replace, so forward() still works.
        m_history[m_index] = target;
    } else {
        if (target == this->location())
            return;
        // With "/", "/chat", "/chat/abc" and index 1, going to "/equipos" drops "/chat/abc" and
        // leaves index 2.
        m_history.erase(m_history.begin() + m_index + 1, m_history.end());
        m_history.append(target);
        m_index = int(m_history.size()) - 1;
    }
    emit locationChanged();
    if (oldSection != section())
        emit sectionChanged();
}

void Router::moveTo(int index)
{
    const QString oldSection = section();
    m_index = index;
    emit locationChanged();
    if (oldSection != section())
        emit sectionChanged();
}

void Router::back()
{
    if (canGoBack())
        moveTo(m_index - 1);
}

void Router::forward()
{
    if (canGoForward())
        moveTo(m_index + 1);
}

void Router::setQueryValue(const QString &key, const QString &value)
{
    QUrlQuery q(location().section(u'?', 1));
    q.removeAllQueryItems(key);
    // An empty but non-null value stays as "key=". Encoding first keeps a "&" or "%" inside the
    // value from being read as query syntax.
    if (!value.isNull())
        q.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    const QString query = q.toString(QUrl::FullyEncoded);
    navigate(query.isEmpty() ? path() : path() + u'?' + query, true);
}

} // namespace korvi::core
