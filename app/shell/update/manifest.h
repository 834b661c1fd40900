#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvi::shell::update {

// The platform key of this build inside the manifest's `platforms`: `linux-x86_64`,
// `darwin-aarch64`...
QString currentPlatformKey();

// Compares two versions as semantic versions (`1.4.2`, `1.5.0-beta.2`; a leading `v` is
// allowed). Returns <0, 0 or >0; nullopt when either is not a version.
std::optional<int> compareVersions(const QString &a, const QString &b);

// What the manifest offers for one platform.
struct ManifestEntry
{
    QString version;
    QString notes;
    QString pubDate;
    QUrl url;
    QString signature;
};

// Reads the manifest for `platform`; on failure returns nullopt and sets `error`.
std::optional<ManifestEntry> parseManifest(const QByteArray &json, const QString &platform,
                                           QString *error);

} // namespace korvi::shell::update
