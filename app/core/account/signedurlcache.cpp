/*
 * Hands out a stored URL while the injected clock shows more than kRenewMarginMs left, and
 * otherwise awaits the signer and stores what it returns.
 */
#include "signedurlcache.h"

namespace korvi::account {

SignedUrlCache::SignedUrlCache(Signer signer, Clock clock)
    : m_signer(std::move(signer)), m_clock(std::move(clock))
{
}

std::optional<QString> SignedUrlCache::cached(const QString &bucket, const QString &path) const
{
    const auto it = m_entries.constFind(bucket + u'/' + path);
    if (it == m_entries.constEnd())
        return std::nullopt;
    if (m_clock().msecsTo(it->expiresAt) > kRenewMarginMs)
        return it->url;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> SignedUrlCache::url(QString bucket, QString path,
                                                        int lifetimeSeconds)
{
    if (auto hit = cached(bucket, path))
        co_return hit;
    // Read before the await, so the time spent signing counts against the entry; a reading taken
    // afterwards would date the expiry too late.
    const QDateTime askedAt = m_clock();
    auto signedUrl = co_await m_signer(bucket, path, lifetimeSeconds);
    if (!signedUrl)
        co_return std::nullopt;
    m_entries.insert(bucket + u'/' + path, Entry{*signedUrl, askedAt.addSecs(lifetimeSeconds)});
    co_return signedUrl;
}

} // namespace korvi::account
