#pragma once

#include <QMetaType>
#include <QString>

#include <utility>
#include <variant>

namespace korvi::backend {

// Every failure of a backend call: an error answer (status set) or a transport
// failure (network set, status 0). Text fields keep the platform's own wording
// because the user-facing messages are chosen by matching on it.
struct BackendError
{
    QString message;
    QString code;
    QString details;
    QString hint;
    int status = 0;
    bool network = false;
};

// A value or a BackendError; nothing throws across the backend boundary.
template <typename T> class [[nodiscard]] Result
{
public:
    // An empty result is a failure; it exists for containers and waiting helpers.
    Result()
        : m_v(std::in_place_index<1>,
              BackendError{QStringLiteral("no result"), {}, {}, {}, 0, false})
    {
    }
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(BackendError error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { return std::get<0>(m_v); }
    const T &value() const & { return std::get<0>(m_v); }
    T &&value() && { return std::get<0>(std::move(m_v)); }
    T valueOr(T fallback) const { return ok() ? std::get<0>(m_v) : std::move(fallback); }

    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const BackendError &error() const { return std::get<1>(m_v); }

private:
    std::variant<T, BackendError> m_v;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(BackendError error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const BackendError &error() const { return m_error; }

private:
    BackendError m_error;
    bool m_ok = true;
};

} // namespace korvi::backend

Q_DECLARE_METATYPE(korvi::backend::BackendError)
