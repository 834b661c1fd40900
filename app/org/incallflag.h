#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::org {

// The app-wide "in a call" flag: the meeting room sets it while its connected view is shown;
// the presence channel publishes every change.
class InCallFlag : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(InCall)
    QML_SINGLETON
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit InCallFlag(QObject *parent = nullptr) : QObject(parent) {}
    static InCallFlag *instance();
    static InCallFlag *create(QQmlEngine *, QJSEngine *);

    bool active() const { return m_active; }
    void setActive(bool on);

signals:
    void activeChanged();

private:
    bool m_active = false;
};

} // namespace korvi::org
