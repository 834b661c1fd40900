/*
 * Makes a random PKCE verifier and derives the matching challenge from its text.
 */
#include "pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace korvi::backend::pkce {

QString generateVerifier()
{
    QByteArray bytes(56, Qt::Uninitialized);
    auto *gen = QRandomGenerator::system(); // a verifier must not be guessable
    for (auto &b : bytes)
        b = char(gen->generate() & 0xFF);
    return QString::fromLatin1(bytes.toHex());
}

QString challengeFor(const QString &verifier)
{
    // The hash covers the hex text, not the raw bytes; its 32 bytes become 43 characters once
    // padding is dropped.
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace korvi::backend::pkce
