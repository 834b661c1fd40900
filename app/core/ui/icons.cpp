/*
 * Turns an icon name and a colour into a picture. The URL built here carries both as text; the
 * image provider splits them again, recolours the bundled SVG and paints it at the requested size.
 * The SVG text comes through one cache keyed by name, which drawing and the existence check share.
 * An engine resolves these URLs only once the provider is installed on it, which creating the
 * singleton does.
 */
#include "icons.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

namespace {

Q_LOGGING_CATEGORY(lcIcons, "korvi.ui.icons")

const QString kProviderId = u"icon"_s;

QByteArray iconSource(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    QByteArray svg;
    // Names are plain identifiers: nothing else may reach the resource path.
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar ch) {
        return (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') || ch == u'-';
    });
    if (plain) {
        QFile f(u":/qt/qml/Korvi/Ui/icons/"_s + name + u".svg"_s);
        if (f.open(QIODevice::ReadOnly))
            svg = f.readAll();
    }
    if (svg.isEmpty())
        qCWarning(lcIcons) << "unknown icon" << name;
    // Failed lookups are stored as empty too, so an unknown name is searched for and warned about
    // once.
    cache.insert(name, svg);
    return svg;
}

} // namespace

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QByteArray IconProvider::tintedSvg(const QString &name, const QColor &color)
{
    QByteArray svg = iconSource(name);
    if (svg.isEmpty())
        return svg;
    const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
    svg.replace("currentColor", rgb);
    // HexRgb drops the alpha, so a translucent colour carries it as opacity on the svg element
    // instead: alpha 128 gives 0.502.
    if (color.alpha() < 255)
        svg.replace("<svg", "<svg opacity=\"" + QByteArray::number(color.alphaF(), 'f', 3) + "\"");
    return svg;
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // id: <name>/<rrggbbaa>
    const qsizetype slash = id.indexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    QColor color(Qt::black);
    if (slash >= 0) {
        bool ok = false;
        // Red sits in the top byte and alpha in the lowest: ff000080 is red at alpha 128. Text
        // that does not parse as hex leaves the colour black.
        const uint rgba = id.mid(slash + 1).toUInt(&ok, 16);
        if (ok)
            color = QColor::fromRgb((rgba >> 24) & 0xff, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff,
                                    rgba & 0xff);
    }
    // Each side falls back to 24 by itself, so a request of 48x0 yields 48x24.
    const QSize out(requestedSize.width() > 0 ? requestedSize.width() : 24,
                    requestedSize.height() > 0 ? requestedSize.height() : 24);
    if (size)
        *size = out;
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QByteArray svg = tintedSvg(name, color);
    // An unknown icon yields a transparent picture of the full size; a null image would count as a
    // load error in Qt Quick.
    if (svg.isEmpty())
        return image;
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(out)));
    return image;
}

void Icons::install(QQmlEngine *engine)
{
    // The engine takes ownership of the provider. The check lets repeated calls keep the one
    // already registered.
    if (engine && !engine->imageProvider(kProviderId))
        engine->addImageProvider(kProviderId, new IconProvider);
}

Icons *Icons::create(QQmlEngine *engine, QJSEngine *)
{
    install(engine);
    return new Icons(nullptr); // one per engine, owned by it
}

QUrl Icons::url(const QString &name, const QColor &color) const
{
    return iconUrl(name, color);
}

QUrl Icons::iconUrl(const QString &name, const QColor &color)
{
    const QColor c = color.isValid() ? color : QColor(Qt::black);
    const uint rgba =
        (uint(c.red()) << 24) | (uint(c.green()) << 16) | (uint(c.blue()) << 8) | uint(c.alpha());
    // Zero-padded to eight digits: opaque black becomes 000000ff.
    return QUrl(u"image://icon/"_s + name + u'/' +
                QStringLiteral("%1").arg(rgba, 8, 16, QLatin1Char('0')));
}

bool Icons::has(const QString &name) const
{
    return !iconSource(name).isEmpty();
}

} // namespace korvi::ui
