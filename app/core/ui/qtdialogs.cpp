/*
 * Applies three application-wide settings in one call: translators, the Qt Quick Controls style
 * and the palette. Static locals remember the loaded catalogue and the theme connection between
 * calls. The palette is copied from the theme at once and again on each theme change signal, while
 * the style has to be set before any QML that imports the controls is loaded.
 */
#include "qtdialogs.h"

#include "theme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QQuickStyle>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

namespace {

// The few words of Qt's own file chooser that its Spanish catalogue lacks.
class DialogWords : public QTranslator
{
public:
    using QTranslator::QTranslator;
    // No catalogue is loaded into this translator, so the base class would report it as empty.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "FileDialog") != 0)
            return {};
        if (qstrcmp(source, "File name") == 0)
            return u"Nombre del archivo"_s;
        if (qstrcmp(source, "Filter") == 0)
            return u"Tipo de archivo"_s;
        // A null string means "not translated here", and Qt goes on to the next translator.
        return {};
    }
};

// Qt's own controls draw with the application palette: it follows the theme.
void applyPalette()
{
    const Theme *t = Theme::instance();
    QPalette p;
    p.setColor(QPalette::Window, t->surface());
    p.setColor(QPalette::WindowText, t->text());
    p.setColor(QPalette::Base, t->bg());
    p.setColor(QPalette::AlternateBase, t->surface2());
    p.setColor(QPalette::Text, t->text());
    p.setColor(QPalette::PlaceholderText, t->muted());
    p.setColor(QPalette::Button, t->surface2());
    p.setColor(QPalette::ButtonText, t->text());
    p.setColor(QPalette::BrightText, t->primaryContrast());
    p.setColor(QPalette::Highlight, t->primary());
    p.setColor(QPalette::HighlightedText, t->primaryContrast());
    p.setColor(QPalette::Light, t->surface());
    p.setColor(QPalette::Midlight, t->surface2());
    p.setColor(QPalette::Mid, t->border());
    p.setColor(QPalette::Dark, t->border());
    p.setColor(QPalette::Shadow, t->shadow());
    p.setColor(QPalette::ToolTipBase, t->chrome());
    p.setColor(QPalette::ToolTipText, t->chromeText());
    p.setColor(QPalette::Link, t->primary());
    // Setting a role without a group fills every group, so the disabled colours must come after
    // the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, t->muted());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t->muted());
    p.setColor(QPalette::Disabled, QPalette::WindowText, t->muted());
    QGuiApplication::setPalette(p);
}

} // namespace

void prepareQtDialogs()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    // Kept for the run: the application does not own its translators.
    static QTranslator *qtTexts = nullptr;
    if (!qtTexts) {
        auto *translator = new QTranslator(app);
        // Tries the name for Spanish of Spain first (qt_es_ES), then shorter ones such as qt_es.
        if (translator->load(QLocale(QLocale::Spanish, QLocale::Spain), u"qt"_s, u"_"_s,
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            app->installTranslator(translator);
            qtTexts = translator;
        } else {
            delete translator;
        }
        // Qt asks the latest installed translator first, so these words take precedence over the
        // catalogue, and they are there even when it fails to load.
        app->installTranslator(new DialogWords(app));
    }
    // A style named in the environment wins; an unset or empty variable gives Fusion.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(u"Fusion"_s);
    static QMetaObject::Connection following;
    // Only a GUI application has a palette. The stored connection keeps a second call from
    // connecting again, and using the application as context ends it when the application is
    // destroyed.
    if (!following && qobject_cast<QGuiApplication *>(app)) {
        applyPalette();
        following = QObject::connect(Theme::instance(), &Theme::resolvedChanged, app, applyPalette);
    }
}

} // namespace korvi::ui
