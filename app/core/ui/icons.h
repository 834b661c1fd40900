#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::ui {

// Line icons bundled into the module, tinted on demand: `image://icon/<name>/<rrggbbaa>`.
class IconProvider : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The icon's SVG text with its stroke colour set, or empty for an unknown name.
    static QByteArray tintedSvg(const QString &name, const QColor &color);
};

// QML entry: `Icons.url(name, color)`. Creating the singleton installs the image provider,
// so any engine that shows an icon has it.
class Icons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Icons(QObject *parent) : QObject(parent) {} // no default: create() must run
    static Icons *create(QQmlEngine *engine, QJSEngine *);
    static void install(QQmlEngine *engine);

    // Not static: the call must go through the instance so that create() has run.
    Q_INVOKABLE QUrl url(const QString &name, const QColor &color) const;
    static QUrl iconUrl(const QString &name, const QColor &color);
    Q_INVOKABLE bool has(const QString &name) const;
};

} // namespace korvi::ui
