/*
 * Offers the colours, sizes and font names of the UI as properties of one object shared by QML and
 * C++. Two inputs, the stored appearance and the system's dark flag, are combined by dark(), and
 * each colour getter reads from the palette that dark() selects at that moment. Since every colour
 * names resolvedChanged as its notify signal, one emission refreshes all colour bindings. Sizes
 * and font names are constant and do not depend on the theme. Macro lists produce the repeated
 * properties and getters.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Only pointers to the engines appear here, so forward declarations will do and users of the
// header need not include the engine headers.
class QQmlEngine;
class QJSEngine;

namespace korvi::ui {

// Design tokens for the light and dark themes. The appearance preference is
// `light`, `dark` or `system`; `system` follows the operating system live.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY resolvedChanged)
    Q_PROPERTY(QString resolved READ resolved NOTIFY resolvedChanged)
#define KORVI_TOKEN(name) Q_PROPERTY(QColor name READ name NOTIFY resolvedChanged)
    KORVI_TOKEN(chrome)
    KORVI_TOKEN(chrome2)
    KORVI_TOKEN(chromeText)
    KORVI_TOKEN(bg)
    KORVI_TOKEN(surface)
    KORVI_TOKEN(surface2)
    KORVI_TOKEN(border)
    KORVI_TOKEN(text)
    KORVI_TOKEN(muted)
    KORVI_TOKEN(primary)
    KORVI_TOKEN(primaryHover)
    KORVI_TOKEN(primarySoft)
    KORVI_TOKEN(primaryContrast)
    KORVI_TOKEN(accent)
    KORVI_TOKEN(emerald)
    KORVI_TOKEN(lime)
    KORVI_TOKEN(warning)
    KORVI_TOKEN(danger)
    KORVI_TOKEN(dangerSoft)
    KORVI_TOKEN(dangerContrast)
    KORVI_TOKEN(overlay)
    KORVI_TOKEN(shadow)
#undef KORVI_TOKEN
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // Codes and links the user copies.
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
// Type scale, corner radii and control heights (pixels).
#define KORVI_METRICS(X)                                                                           \
    X(fontTiny, 11)                                                                                \
    X(fontSmall, 12)                                                                               \
    X(fontCaption, 13)                                                                             \
    X(fontBody, 14)                                                                                \
    X(fontLarge, 15)                                                                               \
    X(fontTitle, 17)                                                                               \
    X(fontHeading, 22)                                                                             \
    X(fontDisplay, 28)                                                                             \
    X(radiusSmall, 6)                                                                              \
    X(radiusControl, 10)                                                                           \
    X(radiusPopup, 12)                                                                             \
    X(radiusCard, 16)                                                                              \
    X(radiusLarge, 20)                                                                             \
    X(controlSmall, 32)                                                                            \
    X(controlMedium, 40)                                                                           \
    X(controlLarge, 48)                                                                            \
    X(panelWidth, 380)                                                                             \
    X(panelListHeight, 420)
#define KORVI_METRIC_PROPERTY(name, value) Q_PROPERTY(int name READ name CONSTANT)
    KORVI_METRICS(KORVI_METRIC_PROPERTY)
#undef KORVI_METRIC_PROPERTY

public:
    // One complete set of colours. The order of the fields matters, because both palettes in
    // theme.cpp fill them by position: a field added in the middle needs its value at the same
    // place in both lists.
    struct Palette
    {
        QColor chrome, chrome2, chromeText, bg, surface, surface2, border, text, muted, primary,
            primaryHover, primarySoft, primaryContrast, accent, emerald, lime, warning, danger,
            dangerSoft, dangerContrast, overlay, shadow;
    };
    // Both return a reference to a static object that is built on first use and lives until the
    // program ends, so the reference may be kept.
    static const Palette &lightPalette();
    static const Palette &darkPalette();

    // No default constructor: Qt 6.4 would then build a second instance instead of calling
    // create().
    explicit Theme(QObject *parent);
    ~Theme() override;
    // Creates the shared object on first use if no Theme exists yet.
    static Theme *instance();
    // QML looks for a static function with this signature and calls it to get the singleton, so
    // C++ and QML end up with the same object.
    static Theme *create(QQmlEngine *, QJSEngine *);

    // The preference as it was set, which may be "system" or an unknown text. Use resolved() or
    // dark() to learn what is shown.
    QString appearance() const
    {
        return m_appearance;
    }
    // Any text is stored as given. An unknown one is not rejected but shows as light. Setting the
    // current value again emits nothing.
    void setAppearance(const QString &appearance);
    QString resolved() const
    {
        return dark() ? QStringLiteral("dark") : QStringLiteral("light");
    }
    bool dark() const;

    // Resolution rule: `dark` is dark, `system` follows the OS, anything else is light.
    static bool resolveDark(const QString &appearance, bool systemDark);
    // Stored even while the preference is light or dark, so a later switch to system starts from
    // the right state.
    void setSystemDark(bool systemDark);

// Defined a second time under the same name, now to write the getter instead of the property. Each
// getter looks up the palette on every call and keeps no copy, so a colour is right as soon as
// either input changes.
#define KORVI_TOKEN(name)                                                                          \
    QColor name() const                                                                            \
    {                                                                                              \
        return palette().name;                                                                     \
    }
    // These names must match both the properties above and the Palette fields. A new colour needs
    // an entry in all three, plus a value in each of the two palettes.
    KORVI_TOKEN(chrome)
    KORVI_TOKEN(chrome2)
    KORVI_TOKEN(chromeText)
    KORVI_TOKEN(bg)
    KORVI_TOKEN(surface)
    KORVI_TOKEN(surface2)
    KORVI_TOKEN(border)
    KORVI_TOKEN(text)
    KORVI_TOKEN(muted)
    KORVI_TOKEN(primary)
    KORVI_TOKEN(primaryHover)
    KORVI_TOKEN(primarySoft)
    KORVI_TOKEN(primaryContrast)
    KORVI_TOKEN(accent)
    KORVI_TOKEN(emerald)
    KORVI_TOKEN(lime)
    KORVI_TOKEN(warning)
    KORVI_TOKEN(danger)
    KORVI_TOKEN(dangerSoft)
    KORVI_TOKEN(dangerContrast)
    KORVI_TOKEN(overlay)
    KORVI_TOKEN(shadow)
#undef KORVI_TOKEN

    QString fontFamily() const
    {
        // This must equal the family name stored inside the bundled font file, because fonts are
        // requested by name; tst_theme.cpp checks the match.
        return QStringLiteral("Inter");
    }
    QString monoFamily() const
    {
        // A generic family name, left to the platform's font system to resolve.
        return QStringLiteral("monospace");
    }
// The getters are static and constexpr, so C++ can use a size in a constant expression without
// having a Theme.
#define KORVI_METRIC_GETTER(name, value)                                                           \
    static constexpr int name()                                                                    \
    {                                                                                              \
        return value;                                                                              \
    }
    // Expands the same list that declared the properties, so one new X(name, value) row yields
    // both the property and its getter.
    KORVI_METRICS(KORVI_METRIC_GETTER)
#undef KORVI_METRIC_GETTER

    // Registers the bundled Inter once per process; glyphs it lacks fall back to the system font.
    static void ensureFonts();

signals:
    // Emitted when the stored preference changes, even if the colours stay the same. On a change
    // of both it comes before resolvedChanged.
    void appearanceChanged();
    // Emitted when dark() flips, whichever of the two inputs caused it.
    void resolvedChanged();

protected:
    // The constructor installs this on the application object if there is one. A Theme built
    // before the application does not follow palette changes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The one place where dark or light becomes a set of colours.
    const Palette &palette() const
    {
        return dark() ? darkPalette() : lightPalette();
    }
    // Gives false when there is no GUI application, since no palette can be read then.
    static bool readSystemDark();

    QString m_appearance = QStringLiteral("light");
    // This default is replaced at once by the constructor, which starts from the system's current
    // palette.
    bool m_systemDark = false;
};

} // namespace korvi::ui
