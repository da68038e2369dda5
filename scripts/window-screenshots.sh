#!/usr/bin/env bash
# The README's pictures of the window (docs/screenshots/): the window tests draw them on a
# virtual X display, at the design's 120 dots per inch, into OUT_DIR (the German ones as
# NAME.png, the English ones as NAME-en.png).
#
#   scripts/window-screenshots.sh BUILD_DIR OUT_DIR
#
# BUILD_DIR is a build with -DKOLIBRA_TESTS=ON; xvfb-run (Debian's xvfb) provides the display.
set -euo pipefail
build=$(cd "${1:?usage: scripts/window-screenshots.sh BUILD_DIR OUT_DIR}" && pwd)
mkdir -p "${2:?usage: scripts/window-screenshots.sh BUILD_DIR OUT_DIR}"
out=$(cd "$2" && pwd)
command -v xvfb-run >/dev/null || {
  echo "xvfb-run is missing (apt-get install xvfb)" >&2
  exit 1
}
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
mkdir -m 700 "$run/xdg"
cd "$build/bin"
# The tests that take pictures (the display has no window manager, so the tests that wait for
# the keyboard focus stay out).
shots=(
  "test_ui_MainFormTest pagesRender portListShowsPresentAdapters portReasonBesideTheStatusText"
  "test_ui_PagesTest identifiedSizeShownOnce statusTintAndExplanation"
  "test_ui_WorkerTest cancelStopsAtABlock"
  "test_ui_LanguageTest verifyFailureAndIdentificationInEnglish"
)
for line in "${shots[@]}"; do
  read -r test functions <<<"$line"
  # shellcheck disable=SC2086
  XDG_RUNTIME_DIR=$run/xdg QT_QPA_PLATFORM=xcb QT_FONT_DPI=120 KOLIBRA_SHOT_DIR=$out \
    xvfb-run -a -s "-screen 0 1280x1024x24" "./$test" $functions >"$run/$test.log" 2>&1 || {
    tail -n 30 "$run/$test.log" >&2
    echo "$test failed" >&2
    exit 1
  }
done
ls "$out"
