/*
 * Maps the colour and icon keys of a unit to what QML draws, using two constant tables built on
 * first use, each with a fallback for keys it lacks. The lookups are static and keep no other
 * state, so the singleton object is just QML's way in.
 */
#include "unitstyle.h"

#include <QHash>
#include <QJSEngine>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

UnitStyle *UnitStyle::create(QQmlEngine *, QJSEngine *)
{
    static UnitStyle *style = new UnitStyle;
    // The static pointer hands out the same object on each call, so it must stay alive; C++
    // ownership keeps the JavaScript garbage collector from deleting it.
    QJSEngine::setObjectOwnership(style, QJSEngine::CppOwnership);
    return style;
}

QColor UnitStyle::color(const QString &key)
{
    static const QHash<QString, QColor> palette{
        {u"teal"_s, QColor(0x0D8077)},    {u"turquoise"_s, QColor(0x0FB5A0)},
        {u"emerald"_s, QColor(0x10B981)}, {u"lime"_s, QColor(0x65C11B)},
        {u"sky"_s, QColor(0x0284C7)},     {u"indigo"_s, QColor(0x4F46E5)},
        {u"violet"_s, QColor(0x7C3AED)},  {u"fuchsia"_s, QColor(0xC026D3)},
        {u"rose"_s, QColor(0xE11D48)},    {u"orange"_s, QColor(0xEA580C)},
        {u"slate"_s, QColor(0x475569)}};
    return palette.value(key, QColor(0x0D8077));
}

QString UnitStyle::iconName(const QString &key)
{
    static const QHash<QString, QString> icons{
        {u"users"_s, u"users"_s},         {u"code"_s, u"code"_s},
        {u"megaphone"_s, u"megaphone"_s}, {u"briefcase"_s, u"briefcase"_s},
        {u"wallet"_s, u"wallet"_s},       {u"headphones"_s, u"headphones"_s},
        {u"palette"_s, u"palette"_s},     {u"cart"_s, u"shopping-cart"_s},
        {u"truck"_s, u"truck"_s},         {u"wrench"_s, u"wrench"_s},
        {u"scale"_s, u"scale"_s}};
    return icons.value(key, u"users"_s);
}

} // namespace korvi::ui
