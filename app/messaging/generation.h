#pragma once

#include <QObject>
#include <QPointer>

namespace korvi::messaging {

// A generation counter for "the later answer wins": each opening moves it on, and a coroutine
// holds a Stamp taken before its first co_await. After each co_await the stamp says whether
// the owner still lives and no newer opening has started.
class Generation
{
public:
    quint64 next() { return ++m_value; }
    quint64 value() const { return m_value; }

    class Stamp
    {
    public:
        Stamp(QObject *owner, const Generation &generation, quint64 value)
            : m_owner(owner), m_generation(&generation), m_value(value)
        {
        }
        Stamp(QObject *owner, const Generation &generation)
            : Stamp(owner, generation, generation.value())
        {
        }
        // The owner still lives (the generation may have moved on).
        bool alive() const { return !m_owner.isNull(); }
        bool current() const { return alive() && m_generation->value() == m_value; }
        explicit operator bool() const { return current(); }
        quint64 value() const { return m_value; }

    private:
        QPointer<QObject> m_owner;
        const Generation *m_generation;
        quint64 m_value;
    };

private:
    quint64 m_value = 0;
};

} // namespace korvi::messaging
