# The message composer and attachment views, compiled into Korvi.Messaging.
# Paths are relative to app/messaging.
set(KORVI_COMPOSER_SOURCES
  composer/composerrules.h composer/composerrules.cpp
  composer/composerstate.h composer/composerstate.cpp
)
set(KORVI_COMPOSER_QML
  composer/MessageComposer.qml
  composer/MessageBody.qml
  composer/AttachmentView.qml
  composer/AttachmentThumbnail.qml
  composer/AttachmentCard.qml
  composer/ComposerReplyBanner.qml
  composer/ComposerFileChip.qml
  composer/ComposerSuggestions.qml
)
# The composer's QML imports Korvi.Files (the uploader); its plugin must be linked with
# Korvi.Messaging.
set(KORVI_COMPOSER_LIBS korvi_files)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  add_subdirectory(composer/tests)
endif()
