/*
 * Parses Minisign public keys and signatures and checks a file against them with libsodium. The
 * two parse functions turn their input into lines, decode the base64 blocks and copy fields out by
 * fixed offsets, giving nullopt at the first mismatch. verifyFile() then compares key ids, checks
 * the signature of the file and last the global signature over the trusted comment. Its result is
 * a reason for refusal, so an empty string means success.
 */
#include "minisign.h"

#include <QFile>
#include <QStringList>

#include <sodium.h>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell::update {

namespace {

// sodium_init() gives 0 the first time, 1 when it already ran and -1 on failure, so `>= 0` accepts
// both good cases. The static runs it once and keeps the answer.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Bad base64 and empty input both come back empty; the callers refuse them through the exact size
// they require next.
QByteArray strictBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// The lines of a Minisign text, or of the base64 of one.
QStringList textLines(const QString &text)
{
    QString body = text.trimmed();
    // If the base64 does not decode to a Minisign text, the body stays as it was. That is how a
    // bare key line gets through as a single line.
    if (!body.startsWith(u"untrusted comment:"_s)) {
        const QByteArray decoded = strictBase64(body);
        if (decoded.startsWith("untrusted comment:"))
            body = QString::fromUtf8(decoded);
    }
    QStringList lines = body.split(u'\n');
    for (auto &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1); // CRLF files; the trusted comment keeps its own spaces
    }
    return lines;
}

} // namespace

std::optional<MinisignKey> MinisignKey::parse(const QString &text)
{
    const QStringList lines = textLines(text);
    QString keyLine;
    if (lines.size() >= 2 && lines.at(0).startsWith(u"untrusted comment:"_s))
        keyLine = lines.at(1);
    else if (lines.size() == 1)
        keyLine = lines.at(0);
    const QByteArray raw = strictBase64(keyLine);
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42, hence the copy offsets 2 and 10.
    if (raw.size() != 42 || !raw.startsWith("Ed"))
        return std::nullopt;
    MinisignKey key;
    std::memcpy(key.m_keyId.data(), raw.constData() + 2, 8);
    std::memcpy(key.m_publicKey.data(), raw.constData() + 10, 32);
    return key;
}

std::optional<MinisignSignature> MinisignSignature::parse(const QString &text)
{
    const QStringList lines = textLines(text);
    if (lines.size() < 4 || !lines.at(0).startsWith(u"untrusted comment:"_s))
        return std::nullopt;
    const QByteArray raw = strictBase64(lines.at(1));
    // 2 + 8 + 64 bytes: algorithm, key id and signature.
    if (raw.size() != 74)
        return std::nullopt;
    MinisignSignature sig;
    if (raw.startsWith("ED"))
        sig.prehashed = true;
    else if (!raw.startsWith("Ed"))
        return std::nullopt;
    std::memcpy(sig.keyId.data(), raw.constData() + 2, 8);
    std::memcpy(sig.signature.data(), raw.constData() + 10, 64);

    static const QString trustedPrefix = u"trusted comment: "_s;
    if (!lines.at(2).startsWith(trustedPrefix))
        return std::nullopt;
    sig.trustedComment = lines.at(2).mid(trustedPrefix.size()).toUtf8();
    const QByteArray global = strictBase64(lines.at(3));
    if (global.size() != 64)
        return std::nullopt;
    std::memcpy(sig.globalSignature.data(), global.constData(), 64);
    return sig;
}

QString verifyFile(const QString &path, const MinisignKey &key, const MinisignSignature &sig,
                   qint64 legacyLimit)
{
    if (!sodiumReady())
        return u"libsodium no se pudo iniciar"_s;
    // The key id is only a label that gives a clearer message early; the proof is the signature
    // check below.
    if (sig.keyId != key.keyId())
        return u"la firma es de otra clave"_s;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"no se pudo leer el paquete"_s;

    bool valid = false;
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (;;) {
            // read() gives -1 on an error and 0 at the end, so a failing disk is not mistaken for
            // a complete file.
            const qint64 n = file.read(chunk.data(), chunk.size());
            if (n < 0)
                return u"no se pudo leer el paquete"_s;
            if (n == 0)
                break;
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.data()),
                                      static_cast<unsigned long long>(n));
        }
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        valid = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest,
                                            key.publicKey().data()) == 0;
    } else {
        if (file.size() > legacyLimit)
            return u"paquete demasiado grande para una firma sin hash previo"_s;
        const QByteArray message = file.readAll();
        // A short read would otherwise be reported as a bad signature.
        if (message.size() != file.size())
            return u"no se pudo leer el paquete"_s;
        valid = crypto_sign_verify_detached(
                    sig.signature.data(), reinterpret_cast<const unsigned char *>(message.data()),
                    static_cast<unsigned long long>(message.size()), key.publicKey().data()) == 0;
    }
    if (!valid)
        return u"la firma del paquete no es válida"_s;

    // The trusted comment is signed together with the file's signature.
    QByteArray global(reinterpret_cast<const char *>(sig.signature.data()), 64);
    // The signed message is the 64 signature bytes followed by the comment's bytes, in this order.
    // The explicit length above matters because a signature may contain zero bytes.
    global += sig.trustedComment;
    if (crypto_sign_verify_detached(
            sig.globalSignature.data(), reinterpret_cast<const unsigned char *>(global.data()),
            static_cast<unsigned long long>(global.size()), key.publicKey().data()) != 0)
        return u"el comentario de confianza no está firmado"_s;
    return {};
}

} // namespace korvi::shell::update
