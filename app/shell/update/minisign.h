#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace korvi::shell::update {

// Checks Minisign signatures (Ed25519) of whole files.
//
// Public keys are accepted as the key line (`RW...`) or as the base64 text of the whole
// public-key file; signatures as the .minisig text or its base64. Both signature forms are
// understood: legacy `Ed` (the file itself is signed) and `ED` (its BLAKE2b-512 hash is).
// The trusted comment is covered by the second, global signature and is always checked.
class MinisignKey
{
public:
    static std::optional<MinisignKey> parse(const QString &text);

    const std::array<unsigned char, 8> &keyId() const { return m_keyId; }
    const std::array<unsigned char, 32> &publicKey() const { return m_publicKey; }

private:
    std::array<unsigned char, 8> m_keyId{};
    std::array<unsigned char, 32> m_publicKey{};
};

struct MinisignSignature
{
    bool prehashed = false;
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    QByteArray trustedComment;
    std::array<unsigned char, 64> globalSignature{};

    static std::optional<MinisignSignature> parse(const QString &text);
};

// Empty when the file at `path` carries a valid signature of `key`; otherwise why not.
// Reads the file in chunks, so a large package is never held in memory (the legacy form
// needs the whole message, which is then read once into memory up to `legacyLimit`).
QString verifyFile(const QString &path, const MinisignKey &key, const MinisignSignature &sig,
                   qint64 legacyLimit = qint64(1) << 30);

} // namespace korvi::shell::update
