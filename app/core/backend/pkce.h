#pragma once

#include <QString>

namespace korvi::backend::pkce {

// 112 lowercase hex characters from 56 random bytes, as the hosted client makes them.
QString generateVerifier();
// base64url(SHA-256(verifier)) without padding; sent with method "s256".
QString challengeFor(const QString &verifier);

} // namespace korvi::backend::pkce
