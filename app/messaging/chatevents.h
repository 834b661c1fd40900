#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::messaging {

// The app-wide chat events: `korvi:read` (a conversation was marked read) and `korvi:convs`
// (conversation settings changed), no payload; `korvi:person` (open the person card for a
// user id).
class ChatEvents : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr const char16_t *kRead = u"korvi:read";
    static constexpr const char16_t *kConvs = u"korvi:convs";
    static constexpr const char16_t *kPerson = u"korvi:person";

    static ChatEvents *instance();
    static ChatEvents *create(QQmlEngine *, QJSEngine *);

    // Raises an event by its name; unknown names are ignored.
    Q_INVOKABLE void raise(const QString &name);
    Q_INVOKABLE void raiseRead() { emit read(); }
    Q_INVOKABLE void raiseConvs() { emit convs(); }
    Q_INVOKABLE void raisePerson(const QString &userId) { emit person(userId); }

signals:
    void read();
    void convs();
    void person(const QString &userId);

private:
    ChatEvents() = default;
};

} // namespace korvi::messaging
