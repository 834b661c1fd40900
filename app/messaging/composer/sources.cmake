# The message composer and attachment views, compiled into Korvi.Messaging.
# Paths are relative to app/messaging.
set(KORVI_COMPOSER_SOURCES)
set(KORVI_COMPOSER_QML
  composer/MessageComposer.qml
  composer/MessageBody.qml
  composer/AttachmentView.qml
)
