#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

namespace korvi {

// A coroutine's hold on the object that started it, checked after every co_await:
// the owner may be gone (screen closed) or, for a ticketed load, a newer load may
// have taken the counter since ("the later answer wins").
//
//     LoadGuard guard(this, m_generation, ticket);
//     auto rows = co_await ...;
//     if (guard.stale())
//         co_return;
template <typename Owner> class LoadGuard
{
    static_assert(std::is_base_of_v<QObject, Owner>, "the owner is a QObject");

public:
    // Any answer counts for as long as the owner lives.
    explicit LoadGuard(Owner *owner) : m_owner(owner) {}
    // Only the load holding `ticket` counts; `counter` is the owner's generation.
    LoadGuard(Owner *owner, const quint64 &counter, quint64 ticket)
        : m_owner(owner), m_counter(&counter), m_ticket(ticket)
    {
    }

    // The counter lives in the owner, so it is read only while the owner does.
    bool stale() const { return !m_owner || (m_counter && *m_counter != m_ticket); }
    bool alive() const { return !m_owner.isNull(); }
    quint64 ticket() const { return m_ticket; }

private:
    QPointer<Owner> m_owner;
    const quint64 *m_counter = nullptr;
    quint64 m_ticket = 0;
};

} // namespace korvi
