#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace korvi::backend {

// One Phoenix message in the JSON (vsn 1.0.0) serializer. Empty refs are sent as null.
struct PhxMessage
{
    QString topic;
    QString event;
    QJsonObject payload;
    QString ref;
    QString joinRef;

    QString encode() const;
    static std::optional<PhxMessage> decode(const QString &frame);
};

// Presence of one channel: per key, the metas of every device tracking it.
// Follows Phoenix Presence: a full state is diffed against what is known,
// incremental diffs are applied on top. Metas keep `phx_ref` inside; the
// public view renames it to `presence_ref` and drops `phx_ref_prev`.
class PresenceState
{
public:
    struct Change
    {
        QString key;
        QList<QJsonObject> current; // what the key held before (join) / still holds (leave)
        QList<QJsonObject> changed; // metas that joined / left
    };
    struct Changes
    {
        QList<Change> joins;
        QList<Change> leaves;
    };

    Changes applyState(const QJsonObject &state);
    Changes applyDiff(const QJsonObject &diff);
    void clear() { m_state.clear(); }

    QMap<QString, QList<QJsonObject>> view() const;
    static QList<QJsonObject> publicMetas(const QJsonArray &metas);

private:
    QMap<QString, QJsonArray> m_state;
};

} // namespace korvi::backend
