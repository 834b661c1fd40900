/*
 * Gives C++ and QML one lazily created bus, kept under C++ ownership so no QML engine deletes it.
 */
#include "calendarbus.h"

#include <QJSEngine>

namespace korvi::calendar {

CalendarBus *CalendarBus::instance()
{
    static CalendarBus *bus = new CalendarBus;
    return bus;
}

CalendarBus *CalendarBus::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

} // namespace korvi::calendar
