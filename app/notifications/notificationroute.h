#pragma once

#include <QJsonObject>
#include <QString>

namespace korvi::notifications {

// The route a notification opens, from its `link` keys; the first rule that applies wins.
QString notificationRoute(const QJsonObject &link);

} // namespace korvi::notifications
