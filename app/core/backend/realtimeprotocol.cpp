/*
 * Turns Phoenix messages to and from JSON text and keeps a channel's presence map in step with the
 * server. encode() and decode() handle one frame each and hold no state. Presence flows through
 * one path: applyState() compares a full state with m_state, reduces it to joins and leaves, and
 * hands those to applyDiff(), which changes the map and reports what changed. Metas are matched by
 * their phx_ref throughout; publicMetas() reshapes them for the reported changes and for view(),
 * while the stored metas keep their original fields.
 */
#include "realtimeprotocol.h"

#include <QJsonDocument>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend {

namespace {

QJsonValue refValue(const QString &ref)
{
    return ref.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref);
}

QString refText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    // A ref may arrive as a JSON number: 7 becomes "7" and compares equal to a ref sent as text.
    // Null or a missing field ends as an empty string, which encode() writes back as null.
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

QSet<QString> refsOf(const QJsonArray &metas)
{
    QSet<QString> refs;
    // A meta without phx_ref adds an empty string, so such metas count as the same one when
    // matched.
    for (const auto &m : metas)
        refs.insert(m.toObject().value(u"phx_ref").toString());
    return refs;
}

} // namespace

QString PhxMessage::encode() const
{
    const QJsonObject o{
        {u"topic"_s, topic},
        {u"event"_s, event},
        {u"payload"_s, payload},
        {u"ref"_s, refValue(ref)},
        {u"join_ref"_s, refValue(joinRef)},
    };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<PhxMessage> PhxMessage::decode(const QString &frame)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(frame.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Topic and event are required as strings; the other fields are optional, and a payload that
    // is no object becomes an empty one.
    if (!o.value(u"topic").isString() || !o.value(u"event").isString())
        return std::nullopt;
    PhxMessage m;
    m.topic = o.value(u"topic").toString();
    m.event = o.value(u"event").toString();
    m.payload = o.value(u"payload").toObject();
    m.ref = refText(o.value(u"ref"));
    m.joinRef = refText(o.value(u"join_ref"));
    return m;
}

QList<QJsonObject> PresenceState::publicMetas(const QJsonArray &metas)
{
    QList<QJsonObject> out;
    for (const auto &v : metas) {
        QJsonObject m = v.toObject();
        // Copy the ref before removing its old field, or the public name would get an undefined
        // value.
        m.insert(u"presence_ref"_s, m.value(u"phx_ref"));
        m.remove(u"phx_ref"_s);
        m.remove(u"phx_ref_prev"_s);
        out.append(m);
    }
    return out;
}

PresenceState::Changes PresenceState::applyState(const QJsonObject &state)
{
    // Turn the full state into a diff against what is known, then apply it.
    QJsonObject joins;
    QJsonObject leaves;
    for (auto it = m_state.cbegin(); it != m_state.cend(); ++it) {
        // A key absent from the full state has left with all its metas.
        if (!state.contains(it.key()))
            leaves.insert(it.key(), QJsonObject{{u"metas"_s, it.value()}});
    }
    for (auto it = state.begin(); it != state.end(); ++it) {
        const QJsonArray newMetas = it.value().toObject().value(u"metas").toArray();
        const auto known = m_state.constFind(it.key());
        if (known == m_state.cend()) {
            joins.insert(it.key(), QJsonObject{{u"metas"_s, newMetas}});
            continue;
        }
        // Example: known refs a and b against new refs b and c give joined = [c] and left = [a]; b
        // is in both sets and is not reported.
        const QSet<QString> newRefs = refsOf(newMetas);
        const QSet<QString> curRefs = refsOf(*known);
        QJsonArray joined;
        QJsonArray left;
        for (const auto &m : newMetas) {
            if (!curRefs.contains(m.toObject().value(u"phx_ref").toString()))
                joined.append(m);
        }
        for (const auto &m : *known) {
            if (!newRefs.contains(m.toObject().value(u"phx_ref").toString()))
                left.append(m);
        }
        if (!joined.isEmpty())
            joins.insert(it.key(), QJsonObject{{u"metas"_s, joined}});
        if (!left.isEmpty())
            leaves.insert(it.key(), QJsonObject{{u"metas"_s, left}});
    }
    return applyDiff(QJsonObject{{u"joins"_s, joins}, {u"leaves"_s, leaves}});
}

PresenceState::Changes PresenceState::applyDiff(const QJsonObject &diff)
{
    Changes changes;
    const QJsonObject joins = diff.value(u"joins").toObject();
    const QJsonObject leaves = diff.value(u"leaves").toObject();
    for (auto it = joins.begin(); it != joins.end(); ++it) {
        const QJsonArray newMetas = it.value().toObject().value(u"metas").toArray();
        // Empty for a key not seen before, so the join reports no earlier metas.
        const QJsonArray before = m_state.value(it.key());
        QJsonArray merged;
        const QSet<QString> joinedRefs = refsOf(newMetas);
        // Metas already known stay first, the new ones follow.
        for (const auto &m : before) {
            // A known meta whose ref joins again is dropped here and appended below, so it is
            // replaced, not doubled.
            if (!joinedRefs.contains(m.toObject().value(u"phx_ref").toString()))
                merged.append(m);
        }
        for (const auto &m : newMetas)
            merged.append(m);
        m_state.insert(it.key(), merged);
        changes.joins.append({it.key(), publicMetas(before), publicMetas(newMetas)});
    }
    // Leaves run after joins: when a key swaps ref a for b, the leave then reports b as still
    // held, and the key is not erased in between.
    for (auto it = leaves.begin(); it != leaves.end(); ++it) {
        const auto known = m_state.find(it.key());
        if (known == m_state.end())
            continue;
        const QJsonArray leftMetas = it.value().toObject().value(u"metas").toArray();
        const QSet<QString> leftRefs = refsOf(leftMetas);
        QJsonArray remaining;
        for (const auto &m : *known) {
            if (!leftRefs.contains(m.toObject().value(u"phx_ref").toString()))
                remaining.append(m);
        }
        changes.leaves.append({it.key(), publicMetas(remaining), publicMetas(leftMetas)});
        // Without this, view() would go on listing a key whose last meta has left.
        if (remaining.isEmpty())
            m_state.erase(known);
        else
            *known = remaining;
    }
    return changes;
}

QMap<QString, QList<QJsonObject>> PresenceState::view() const
{
    QMap<QString, QList<QJsonObject>> out;
    for (auto it = m_state.cbegin(); it != m_state.cend(); ++it)
        out.insert(it.key(), publicMetas(it.value()));
    return out;
}

} // namespace korvi::backend
