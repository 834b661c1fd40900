/*
 * Holds the two colour palettes and keeps the shared Theme in step with the user's preference and
 * the system. Both setters follow one pattern: note dark(), store the new value, and emit
 * resolvedChanged if dark() has flipped. System changes come in through an event filter on the
 * application, which reads the palette again.
 */
#include "theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

namespace {
Theme *g_theme = nullptr;
QColor c(const char *hex)
{
    return QColor(QLatin1String(hex));
}
// Colour channels run from 0 to 255, but alpha runs from 0 to 1.
QColor rgba(int r, int g, int b, double a)
{
    return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, a);
}
} // namespace

const Theme::Palette &Theme::lightPalette()
{
    // Values are matched to the Palette fields by position, and all are QColor, so a swapped pair
    // still compiles. The tenth value, #0d8077, is primary.
    static const Palette p{c("#0f2a2e"),          c("#163a3f"),          c("#d5e6e4"), c("#f5f7f7"),
                           c("#ffffff"),          c("#f0f4f4"),          c("#e4eaea"), c("#13222f"),
                           c("#5f6b76"),          c("#0d8077"),          c("#0a6b64"), c("#e3f5f2"),
                           c("#ffffff"),          c("#00d9b5"),          c("#10b981"), c("#7ed321"),
                           c("#d97706"),          c("#dc2626"),          c("#fdecec"), c("#ffffff"),
                           rgba(9, 26, 29, 0.42), rgba(15, 42, 46, 0.08)};
    return p;
}

const Theme::Palette &Theme::darkPalette()
{
    static const Palette p{c("#0a1a1d"),       c("#12282b"),       c("#b9cdca"), c("#0d1416"),
                           c("#141e21"),       c("#1a2629"),       c("#22302f"), c("#e8efee"),
                           c("#93a3a6"),       c("#14b8a6"),       c("#2dd4bf"), c("#123532"),
                           c("#04211e"),       c("#00e5bf"),       c("#34d399"), c("#a3e635"),
                           c("#fbbf24"),       c("#f87171"),       c("#3a1717"), c("#2a0b0b"),
                           rgba(0, 0, 0, 0.6), rgba(0, 0, 0, 0.35)};
    return p;
}

Theme::Theme(QObject *parent) : QObject(parent), m_systemDark(readSystemDark())
{
    // The first Theme built becomes the shared one. Later ones work on their own and leave it
    // alone.
    if (!g_theme)
        g_theme = this;
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

Theme::~Theme()
{
    if (g_theme == this)
        g_theme = nullptr;
}

Theme *Theme::instance()
{
    // The application owns the object and deletes it on exit; the destructor then clears g_theme.
    if (!g_theme)
        g_theme = new Theme(qGuiApp);
    return g_theme;
}

void Theme::ensureFonts()
{
    // A static initializer runs once, so a failed load is not tried again.
    static const bool loaded = [] {
        return QFontDatabase::addApplicationFont(u":/qt/qml/Korvi/Ui/fonts/Inter.var.ttf"_s) >= 0;
    }();
    Q_UNUSED(loaded);
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    ensureFonts();
    auto *t = instance();
    // Without this the QML engine could delete an object that C++ still uses.
    QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
    return t;
}

bool Theme::resolveDark(const QString &appearance, bool systemDark)
{
    if (appearance == u"dark")
        return true;
    if (appearance == u"system")
        return systemDark;
    return false;
}

bool Theme::dark() const
{
    return resolveDark(m_appearance, m_systemDark);
}

void Theme::setAppearance(const QString &appearance)
{
    if (appearance == m_appearance)
        return;
    const bool wasDark = dark();
    m_appearance = appearance;
    emit appearanceChanged();
    // Going from light to system on a light desktop changes the preference but no colour, so
    // resolvedChanged stays silent.
    if (wasDark != dark())
        emit resolvedChanged();
}

void Theme::setSystemDark(bool systemDark)
{
    if (systemDark == m_systemDark)
        return;
    const bool wasDark = dark();
    m_systemDark = systemDark;
    if (wasDark != dark())
        emit resolvedChanged();
}

bool Theme::readSystemDark()
{
    if (!qGuiApp)
        return false;
    // Qt 6.4 has no colour-scheme hint yet: a dark system palette means dark mode.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // A window colour of #202020 has a lightness of about 0.13 and counts as dark.
    return window.lightnessF() < 0.5;
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        setSystemDark(readSystemDark());
    // The base class returns false, so the event still reaches the application.
    return QObject::eventFilter(watched, event);
}

} // namespace korvi::ui
