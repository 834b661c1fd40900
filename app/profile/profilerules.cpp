/*
 * Checks and conversions behind the profile form, the photo and the sessions list, holding no
 * state between calls. The checks return a message to show, or an empty string when the input
 * passes. For a photo, prepareAvatar decodes the bytes, crops them through squareAvatar and
 * encodes the result in memory; the extension it returns can differ from the picked name's, so
 * that is the one that fits the bytes when avatarPath builds the object name.
 */
#include "profilerules.h"

#include "format.h"
#include "framerules.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::profile {

QString avatarFileProblem(const QString &mimeType, qint64 size)
{
    // Exactly 5242880 bytes still passes; an empty file gets the same message as one too large.
    if (!mimeType.startsWith(u"image/"_s) || size > kAvatarMaxBytes || size <= 0)
        return u"Usa una imagen de hasta 5 MB."_s;
    return {};
}

QString avatarExtension(const QString &fileName)
{
    // Only the last path segment counts, so "/a.b/retrato" gives "png" and not "b/retrato".
    const QString base = fileName.section(u'/', -1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot < 0)
        return u"png"_s;
    return base.mid(dot + 1).toLower();
}

QString avatarPath(const QString &userId, const QString &uuid, const QString &extension)
{
    return userId + u'/' + uuid + u'.' + extension;
}

QImage squareAvatar(const QImage &image, int side)
{
    if (image.isNull())
        return {};
    // A 1600x900 picture gives edge 900, cut from x = 350, y = 0, then scaled to 512. Smaller
    // pictures are never enlarged.
    const int edge = std::min(image.width(), image.height());
    QImage square = image.copy((image.width() - edge) / 2, (image.height() - edge) / 2, edge, edge);
    if (edge > side)
        square = square.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return square;
}

EncodedAvatar prepareAvatar(const QByteArray &file, const QString &fileName)
{
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    // Phone pictures carry their orientation apart from the pixels.
    reader.setAutoTransform(true);
    const QImage square = squareAvatar(reader.read());
    if (square.isNull())
        return {};

    EncodedAvatar out;
    out.extension = avatarExtension(fileName);
    QByteArray format = out.extension.toLatin1();
    // The later comparisons and the content type use "jpeg", while the stored extension stays
    // "jpg".
    if (format == "jpg")
        format = "jpeg";
    const auto writable = QImageWriter::supportedImageFormats();
    // Format and extension change together, so the object's name, content type and bytes agree. A
    // name ending in a dot lands here too, with its empty extension.
    if (!writable.contains(format) || format == "svg" || format == "gif") {
        format = "png";
        out.extension = u"png"_s;
    }
    QBuffer buffer(&out.data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg" || format == "webp")
        writer.setQuality(88);
    // JPEG has no alpha channel, hence the opaque RGB32 copy. On failure a fresh empty result
    // drops any bytes already written to out.data.
    if (!writer.write(format == "jpeg" ? square.convertToFormat(QImage::Format_RGB32) : square))
        return {};
    out.contentType = u"image/"_s + QString::fromLatin1(format);
    return out;
}

QString nameProblem(const QString &fullName)
{
    return fullName.trimmed().size() < 2 ? u"El nombre debe tener al menos 2 caracteres."_s
                                         : QString();
}

QString statusProblem(const QString &status)
{
    // Counts UTF-16 units after trimming, so an emoji may take two or more of the 120.
    return status.trimmed().size() > kStatusMaxChars ? u"Máximo 120 caracteres."_s : QString();
}

QString passwordProblem(const QString &password, const QString &confirmation)
{
    const QString rule = frame::passwordRuleError(password);
    if (!rule.isEmpty())
        return rule;
    return password != confirmation ? u"Las contraseñas no coinciden."_s : QString();
}

QStringList timeZoneChoices()
{
    QStringList zones;
    for (const QByteArray &id : QTimeZone::availableTimeZoneIds()) {
        const QString name = QString::fromLatin1(id);
        if (name.contains(u'/') && !name.startsWith(u"Etc/"_s))
            zones.append(name);
    }
    // "UTC" has no slash and fails the filter above, so it is added by hand before sorting.
    zones.append(u"UTC"_s);
    zones.removeDuplicates();
    std::sort(zones.begin(), zones.end());
    return zones;
}

QString sessionDevice(const QString &userAgent, const QString &ip)
{
    QString label;
    if (userAgent.contains(u"Macintosh"_s))
        label = u"Mac"_s;
    else if (!userAgent.isEmpty())
        label = userAgent.left(60);
    else
        label = u"Dispositivo"_s;
    if (!ip.isEmpty())
        label += u" · "_s + ip;
    return label;
}

QString sessionActivity(const QDateTime &updatedAt, const QDateTime &createdAt,
                        const QDateTime &now)
{
    // With neither time valid the text is empty, not a bare "Activa".
    const QDateTime when = updatedAt.isValid() ? updatedAt : createdAt;
    if (!when.isValid())
        return {};
    return u"Activa "_s + ui::Format::relativeTime(when, now).toLower();
}

} // namespace korvi::profile
