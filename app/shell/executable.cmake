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
target_link_libraries(korvi-workspace PRIVATE Qt6::Gui Qt6::Quick Qt6::QuickControls2 korvi_shell korvi_backend korvi_account korvi_frame korvi_ui QCoro6::Qml ${korvi_qml_plugins})
if(APPLE)
  target_sources(korvi-workspace PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/mac/korvi.entitlements)
endif()
install(TARGETS korvi-workspace RUNTIME DESTINATION bin BUNDLE DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/platform/linux/korvi-workspace.desktop DESTINATION share/applications)

add_test(NAME app_smoke COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/smoke.sh $<TARGET_FILE:korvi-workspace>)
set_tests_properties(app_smoke PROPERTIES TIMEOUT 60)
