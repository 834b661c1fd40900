/*
 * Keeps one flag for the whole process, shared by C++ and QML.
 */
#include "incallflag.h"

#include <QJSEngine>

namespace korvi::org {

InCallFlag *InCallFlag::instance()
{
    static InCallFlag *flag = new InCallFlag;
    return flag;
}

InCallFlag *InCallFlag::create(QQmlEngine *, QJSEngine *)
{
    // Otherwise the QML engine could delete the object while C++ still uses it.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void InCallFlag::setActive(bool on)
{
    if (on == m_active)
        return;
    m_active = on;
    emit activeChanged();
}

} // namespace korvi::org
