#!/bin/sh
# Runs a test program on a virtual display of its own: web views need a real
# window system. The engine's sandbox cannot run as root (CI does).
# ZC_TEST_SCREEN gives another screen than 1280x1024x24.
if [ "$(id -u)" = 0 ]; then
  QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_DISABLE_SANDBOX
fi
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 ${ZC_TEST_SCREEN:-1280x1024x24} -nolisten tcp" "$@"
