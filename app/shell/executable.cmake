# The executable only composes: every module's plugin is linked here.
qt_add_executable(korvi-workspace MACOSX_BUNDLE ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startupprobe.h ${CMAKE_CURRENT_LIST_DIR}/startupprobe.cpp)
set_target_properties(korvi-workspace PROPERTIES
  OUTPUT_NAME korvi-workspace
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_LIST_DIR}/platform/mac/Info.plist.in
  MACOSX_BUNDLE_GUI_IDENTIFIER com.korvi.workspace
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
target_compile_definitions(korvi-workspace PRIVATE KORVI_VERSION="${PROJECT_VERSION}")
get_property(korvi_qml_plugins GLOBAL PROPERTY KORVI_QML_PLUGINS)
get_property(korvi_qml_classes GLOBAL PROPERTY KORVI_QML_PLUGIN_CLASSES)
set(korvi_imports "// Generated: the static QML plugins linked into the executable.\n#include <QtQml/qqmlextensionplugin.h>\n")
foreach(cls IN LISTS korvi_qml_classes)
  string(APPEND korvi_imports "Q_IMPORT_QML_PLUGIN(${cls})\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/korvi_plugins.h CONTENT "${korvi_imports}")
target_include_directories(korvi-workspace PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(korvi-workspace PRIVATE Qt6::Gui Qt6::Quick Qt6::QuickControls2 korvi_shell korvi_backend korvi_account korvi_frame korvi_ui korvi_org korvi_meetings QCoro6::Qml ${korvi_qml_plugins})
add_dependencies(korvi-workspace korvi_icons)
if(APPLE)
  target_sources(korvi-workspace PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/mac/korvi.entitlements
    ${KORVI_ICON_DIR}/korvi.icns)
  set_source_files_properties(${KORVI_ICON_DIR}/korvi.icns PROPERTIES
    MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
  set_target_properties(korvi-workspace PROPERTIES MACOSX_BUNDLE_ICON_FILE korvi.icns)
  # Signed with the entitlements (camera, microphone, network) on every build; "-" signs ad
  # hoc, a release build passes its Developer ID.
  set(KORVI_CODESIGN_IDENTITY "-" CACHE STRING "Code-signing identity of the app bundle")
  add_custom_command(TARGET korvi-workspace POST_BUILD
    COMMAND codesign --force --deep --options runtime
            --entitlements ${CMAKE_CURRENT_LIST_DIR}/platform/mac/korvi.entitlements
            --sign ${KORVI_CODESIGN_IDENTITY} $<TARGET_BUNDLE_DIR:korvi-workspace>
    VERBATIM)
endif()
install(TARGETS korvi-workspace RUNTIME DESTINATION bin BUNDLE DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/platform/linux/korvi-workspace.desktop DESTINATION share/applications)
if(NOT APPLE AND NOT WIN32)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${KORVI_ICON_DIR}/korvi-${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME korvi-workspace.png)
  endforeach()
endif()

add_test(NAME app_smoke COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/smoke.sh $<TARGET_FILE:korvi-workspace>)
set_tests_properties(app_smoke PROPERTIES TIMEOUT 60)

# The relocatable bundle of scripts/package starts on its own (label `package`).
add_test(NAME app_package_smoke
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/package_smoke.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(app_package_smoke PROPERTIES TIMEOUT 300 LABELS package)
