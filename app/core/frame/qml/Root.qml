import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Frame

// Picks what the window shows from the account context: loading, sign-in or
// recovery, the new-password screen, onboarding, the platform console on its own, or the
// workspace.
Item {
    id: root

    Router { id: appRouter }
    // The address typed on sign-in or recovery, kept while the user goes between the two.
    property string typedEmail: ""

    readonly property bool signedIn: Account.userId !== ""
    readonly property bool mustChangePassword: signedIn && Account.session.user.user_metadata.must_change_password
    readonly property string screen: FrameActions.rootScreen(Account.loading, signedIn,
        Account.recoveryMode, mustChangePassword, Account.currentOrgId !== "",
        Account.isPlatformAdmin, appRouter.path)

    // A platform administrator without a company lands on the console. The flag may arrive
    // just after the onboarding shows, so it is checked again when the companies change.
    property string shownScreen: ""
    property string arrivedFrom: ""
    onScreenChanged: {
        arrivedFrom = shownScreen;
        shownScreen = screen;
        land();
    }
    Component.onCompleted: shownScreen = screen
    function land() {
        const landing = FrameActions.rootLanding(arrivedFrom, screen, Account.isPlatformAdmin, appRouter.path);
        if (landing !== "") {
            arrivedFrom = "";
            // Not from inside the screen's own change: the path feeds the screen's binding.
            Qt.callLater(() => appRouter.navigate(landing, true));
        }
    }
    Connections {
        target: Account
        function onOrgsChanged() { root.land(); }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (root.screen) {
            case "loading": return loading;
            case "signin": return signIn;
            case "recovery": return recovery;
            case "password": return newPassword;
            case "onboarding": return onboarding;
            case "console": return standaloneConsole;
            default: return workspace;
            }
        }
    }

    // Active whenever the root is past loading; restarted after every user change.
    Loader {
        id: linkHandler
        active: root.screen !== "loading"
        sourceComponent: DeepLinkHandler { router: appRouter } // qmllint disable unqualified
    }
    Connections {
        target: Account
        function onUserChanged() {
            if (root.signedIn)
                root.typedEmail = ""; // signed in: a later sign-out starts with an empty form
            linkHandler.active = false;
            linkHandler.active = Qt.binding(() => root.screen !== "loading");
        }
    }

    // Appearance sync: the profile's choice follows the user across devices.
    Connections {
        target: Account
        function onProfileChanged() {
            if (Account.profile.appearance)
                FrameActions.followAppearance(Account.profile.appearance);
        }
    }

    Component { id: loading; LoadingScreen { status: Account.loadingStatus } }
    Component {
        id: signIn
        SignInScreen {
            email: root.typedEmail // qmllint disable unqualified
            onEmailEdited: text => root.typedEmail = text
            onRecoverRequested: appRouter.navigate("/recuperar") // qmllint disable unqualified
        }
    }
    Component {
        id: recovery
        RecoveryScreen {
            email: root.typedEmail // qmllint disable unqualified
            onEmailEdited: text => root.typedEmail = text
            onBackRequested: appRouter.navigate("/") // qmllint disable unqualified
        }
    }
    Component {
        id: newPassword
        NewPasswordScreen { router: appRouter } // qmllint disable unqualified
    }
    Component {
        id: onboarding
        OnboardingScreen { onConsoleRequested: appRouter.navigate("/superadmin/resumen") } // qmllint disable unqualified
    }
    Component { id: standaloneConsole; StandaloneConsole { router: appRouter } } // qmllint disable unqualified
    Component { id: workspace; WorkspaceFrame { router: appRouter } } // qmllint disable unqualified
}
