#pragma once

namespace korvi::ui {

// What Qt draws itself (the fallback file chooser, text-field menus) reads in Spanish and
// takes the app's colours: Qt's Spanish catalogue is installed on the application, the
// Fusion style is chosen for Qt's own controls and the application palette follows the theme. Call
// once after the application object exists and before any QML engine loads.
void prepareQtDialogs();

} // namespace korvi::ui
