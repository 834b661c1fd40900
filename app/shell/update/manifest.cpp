/*
 * Reads an update manifest into the entry for one platform and orders version strings by semantic
 * version rules. Both jobs meet in the version parser: comparison parses its two inputs with it,
 * and the manifest reader runs a comparison to reject a malformed version. Failures come back as
 * an empty optional, and the manifest reader adds a message. The functions keep no state between
 * calls apart from one constant regular expression.
 */
#include "manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell::update {

QString currentPlatformKey()
{
    // Qt's names are mapped where they differ from the keys used here, so darwin on arm64 gives
    // "darwin-aarch64".
    QString os = QSysInfo::kernelType(); // linux, darwin, winnt
    if (os == u"winnt"_s)
        os = u"windows"_s;
    QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == u"arm64"_s)
        arch = u"aarch64"_s;
    else if (arch == u"i386"_s)
        arch = u"i686"_s;
    return os + u'-' + arch;
}

namespace {

struct SemVer
{
    QList<quint64> core;
    QStringList pre;
};

// Accepts an optional leading "v" and surrounding blanks. Build metadata after "+" is matched but
// not captured, so 1.2.3+a and 1.2.3+b compare equal.
std::optional<SemVer> parseVersion(QString text)
{
    static const QRegularExpression re(
        uR"(^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z.-]+)?$)"_s);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    SemVer v;
    for (int i = 1; i <= 3; ++i) {
        bool ok = false;
        // The pattern sets no limit on digits, so a number too large for 64 bits is rejected here.
        v.core.append(m.captured(i).toULongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    // Splitting an empty string would give one empty item, and a plain release would then rank as
    // a pre-release.
    if (m.hasCaptured(4))
        v.pre = m.captured(4).split(u'.');
    return v;
}

int comparePre(const QStringList &a, const QStringList &b)
{
    // A release sorts above any of its pre-releases.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i) {
        bool an = false, bn = false;
        const quint64 av = a[i].toULongLong(&an), bv = b[i].toULongLong(&bn);
        // Numbers compare by value: rc.2 sorts before rc.10, though as text "10" would come first.
        if (an && bn) {
            if (av != bv)
                return av < bv ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1; // numeric identifiers sort first
        } else if (const int c = a[i].compare(b[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the shorter list sorts first: alpha before alpha.1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

// Returns -1, 0 or 1, or nothing when either side does not parse; test for a value before reading
// the sign.
std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const auto va = parseVersion(a), vb = parseVersion(b);
    if (!va || !vb)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    }
    return comparePre(va->pre, vb->pre);
}

std::optional<ManifestEntry> parseManifest(const QByteArray &json, const QString &platform,
                                           QString *error)
{
    auto fail = [error](QString why) -> std::optional<ManifestEntry> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return fail(u"el manifiesto no es un objeto JSON"_s);
    const QJsonObject root = doc.object();
    ManifestEntry entry;
    entry.version = root.value(u"version"_s).toString();
    // Comparing the version with itself tests its syntax: a valid one yields 0, which still counts
    // as a value in the optional.
    if (!compareVersions(entry.version, entry.version))
        return fail(u"el manifiesto no trae una versión válida"_s);
    entry.notes = root.value(u"notes"_s).toString();
    entry.pubDate = root.value(u"pub_date"_s).toString();
    // A missing key or a value of the wrong type turns into an empty object at each step, so the
    // one check below covers them all.
    const QJsonObject target = root.value(u"platforms"_s).toObject().value(platform).toObject();
    if (target.isEmpty())
        return fail(u"el manifiesto no trae la plataforma "_s + platform);
    entry.url = QUrl(target.value(u"url"_s).toString(), QUrl::StrictMode);
    entry.signature = target.value(u"signature"_s).toString();
    const QString scheme = entry.url.scheme();
    if (!entry.url.isValid() || entry.url.host().isEmpty() ||
        (scheme != u"https"_s && scheme != u"http"_s))
        return fail(u"el manifiesto no trae una dirección de paquete válida"_s);
    if (entry.signature.isEmpty())
        return fail(u"el manifiesto no trae la firma del paquete"_s);
    return entry;
}

} // namespace korvi::shell::update
