#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::ui {

// How an organisation unit's colour and icon keys look: the unit palette and the line icon
// behind each icon key. Unknown keys draw as teal and the group icon.
class UnitStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static UnitStyle *create(QQmlEngine *, QJSEngine *);
    Q_INVOKABLE static QColor color(const QString &key);
    Q_INVOKABLE static QString iconName(const QString &key);
    // Glyphs and initials drawn on a unit or avatar colour.
    Q_INVOKABLE static QColor glyphColor() { return QColor(0xFFFFFF); }

private:
    UnitStyle() = default;
};

} // namespace korvi::ui
