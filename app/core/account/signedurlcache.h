#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace korvi::account {

// Process-wide cache of signed URLs keyed by "bucket/path". An entry is reused
// while more than a minute of its life is left; a refused signing caches nothing.
class SignedUrlCache
{
public:
    using Signer = std::function<QCoro::Task<std::optional<QString>>(QString bucket, QString path,
                                                                     int lifetimeSeconds)>;
    using Clock = std::function<QDateTime()>;

    static constexpr int kDefaultLifetime = 3600;
    static constexpr qint64 kRenewMarginMs = 60000;

    explicit SignedUrlCache(Signer signer, Clock clock = &QDateTime::currentDateTimeUtc);

    QCoro::Task<std::optional<QString>> url(QString bucket, QString path,
                                            int lifetimeSeconds = kDefaultLifetime);

    // Synchronous look-up of a still-valid entry (no signing).
    std::optional<QString> cached(const QString &bucket, const QString &path) const;

private:
    struct Entry
    {
        QString url;
        QDateTime expiresAt;
    };
    Signer m_signer;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
};

} // namespace korvi::account
