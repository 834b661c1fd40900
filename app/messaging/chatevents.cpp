/*
 * One instance, built on first use, serves both C++ and QML; CppOwnership keeps the QML engine
 * from deleting it while C++ still uses it.
 */
#include "chatevents.h"

#include <QJSEngine>

namespace korvi::messaging {

ChatEvents *ChatEvents::instance()
{
    static ChatEvents *events = new ChatEvents;
    return events;
}

ChatEvents *ChatEvents::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void ChatEvents::raise(const QString &name)
{
    if (name == kRead)
        emit read();
    else if (name == kConvs)
        emit convs();
}

} // namespace korvi::messaging
