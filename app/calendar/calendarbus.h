#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::calendar {

// The app-wide `korvi:calendar` event: an event was saved or deleted somewhere. The reminder
// engine and open calendar views listen to it.
class CalendarBus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr const char16_t *kName = u"korvi:calendar";

    static CalendarBus *instance();
    static CalendarBus *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void raise() { emit changed(); }

signals:
    void changed();

private:
    CalendarBus() = default;
};

} // namespace korvi::calendar
