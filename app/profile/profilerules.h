#pragma once
// Rules of the profile page, plain C++ over Qt so tests call them directly: the avatar's object
// path and image preparation, the form's checks and the rows of the sessions list.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace korvi::profile {

constexpr qint64 kAvatarMaxBytes = 5242880;
constexpr int kAvatarSide = 512;
constexpr int kStatusMaxChars = 120;

// "Usa una imagen de hasta 5 MB." unless the file is an image of at most 5 MB.
QString avatarFileProblem(const QString &mimeType, qint64 size);
// The picked name's text after its last dot in lower case, or "png".
QString avatarExtension(const QString &fileName);
// `user/<uuid>.<extension>`.
QString avatarPath(const QString &userId, const QString &uuid, const QString &extension);

// The picture as stored: the centred square, scaled down to at most `side` pixels.
QImage squareAvatar(const QImage &image, int side = kAvatarSide);
struct EncodedAvatar
{
    QByteArray data;
    QString extension, contentType;
};
// Encoded in the picked file's own format when Qt can write it, else PNG (the extension then
// follows the content). Empty data when the bytes are no readable image.
EncodedAvatar prepareAvatar(const QByteArray &file, const QString &fileName);

// Form checks: the message to show, or empty.
QString nameProblem(const QString &fullName);
QString statusProblem(const QString &status);
// The password rule, then the confirmation.
QString passwordProblem(const QString &password, const QString &confirmation);

// The zones a profile may name: the system's IANA identifiers, sorted (offset-only ids left out).
QStringList timeZoneChoices();

// "Mac", the agent's first 60 characters, or "Dispositivo"; then " · " and the address.
QString sessionDevice(const QString &userAgent, const QString &ip);
// "Activa hace 3 minutos": the last update, or the sign-in when there is none.
QString sessionActivity(const QDateTime &updatedAt, const QDateTime &createdAt,
                        const QDateTime &now);

} // namespace korvi::profile
