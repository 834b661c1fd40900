#pragma once

// One app instance for the screen tests against the throwaway local backend: shell services,
// backend client and account context as main() builds them, and the root screen in a window.
#include "../../account/tests/backendfixture.h"
#include "backendclient.h"
#include "sessionprovider.h"
#include "shellservices.h"
#include "theme.h"
#include "uitesting.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace korvi::testing {

inline const QByteArray kFrameAppQml = R"(
import QtQuick
import Korvi.Ui
import Korvi.Frame
Item {
    width: 1280; height: 800
    Root { anchors.fill: parent }
    DialogHost {}
}
)";

struct FrameApp
{
    FrameApp(const BackendEnv &env, const QString &dir)
        : shell(dir), backend(QUrl(env.apiUrl), env.anonKey, shell.sessionStore()),
          account(&backend)
    {
        account::SessionProvider::setInstance(&account);
        account.start();
    }
    shell::ShellServices shell;
    backend::BackendClient backend;
    account::SessionProvider account;
    ui::testing::QuickHarness ui{QSize(1280, 800)};

    bool load() { return ui.loadData(kFrameAppQml); }

    bool signIn(const QString &email, const QString &password)
    {
        using ui::testing::QuickHarness;
        if (!QuickHarness::waitFor(
                [&] { return ui.find(QStringLiteral("Iniciar sesión")) != nullptr; }, 10000))
            return false;
        if (!ui.typeText(QStringLiteral("Correo electrónico"), email)) {
            qWarning("could not type the e-mail");
            return false;
        }
        if (!ui.typeText(QStringLiteral("Contraseña"), password)) {
            qWarning("could not type the password");
            return false;
        }
        return ui.click(QStringLiteral("Iniciar sesión"));
    }

    // Light and dark pictures at the widest and the smallest window looked at:
    // <name>-1440x900-light.png and so on. The window gets its size back afterwards.
    void grabSizes(const QString &name)
    {
        using ui::testing::QuickHarness;
        const QSize before = ui.window()->size();
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            ui.window()->resize(size);
            QuickHarness::waitFor([&] { return ui.rootItem()->size() == size.toSizeF(); });
            const QString stem =
                name + u'-' + QString::number(size.width()) + u'x' + QString::number(size.height());
            for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                ui::Theme::instance()->setAppearance(theme);
                QTest::qWait(50); // bindings and the colour fades settle before the picture
                ui.grab(stem + u'-' + theme);
            }
        }
        ui::Theme::instance()->setAppearance(QStringLiteral("light"));
        ui.window()->resize(before);
        QuickHarness::waitFor([&] { return ui.rootItem()->size() == before.toSizeF(); });
    }

    // A visible item anywhere in the window (dialogs and toasts included) shows exactly `text`.
    bool showsText(const QString &text) const
    {
        std::function<bool(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->isVisible() && item->property("text").toString() == text)
                return true;
            for (QQuickItem *child : item->childItems()) {
                if (walk(child))
                    return true;
            }
            return false;
        };
        return walk(ui.window()->contentItem());
    }
};

} // namespace korvi::testing
