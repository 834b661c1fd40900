#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QtQml/qqmlregistration.h>

namespace korvi::core {

// In-app navigation: a path with an optional query, and a history stack for
// back and forward. The route table itself belongs to the frame.
class Router : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString path READ path NOTIFY locationChanged)
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY locationChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY locationChanged)

public:
    explicit Router(QObject *parent = nullptr);

    QString location() const { return m_history.at(m_index); }
    QString path() const;
    // First path segment: moving between sections rebuilds the screen.
    QString section() const { return sectionOf(location()); }
    bool canGoBack() const { return m_index > 0; }
    bool canGoForward() const { return m_index + 1 < m_history.size(); }

    Q_INVOKABLE QString queryValue(const QString &key) const;
    Q_INVOKABLE void navigate(const QString &location, bool replace = false);
    Q_INVOKABLE void back();
    Q_INVOKABLE void forward();
    // Rewrites one query key of the current location in place (null removes it).
    Q_INVOKABLE void setQueryValue(const QString &key, const QString &value);

    static QString sectionOf(const QString &location);
    static QString normalize(const QString &location);

signals:
    void locationChanged();
    void sectionChanged();

private:
    void moveTo(int index);
    QStringList m_history{QStringLiteral("/")};
    int m_index = 0;
};

} // namespace korvi::core
