#!/usr/bin/env bash
# Runs the layer check (cmake/Layers.cmake and check_layers.cmake) on small
# source trees: one whose includes all go down the layers must pass; each
# other tree adds one include that goes up, in one of the spellings the
# compiler accepts, and must fail naming that include.
set -euo pipefail

cmake_command="$1"
layers_cmake="$2"
fixture="$3"
qt6_dir="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The allowed tree: base (QtCore only) under core (QtCore only) under gui,
# and the program's main over gui. gui/orphan.h belongs to no target.
make_tree() {  # folder
  mkdir -p "$1/base" "$1/core" "$1/gui" "$1/shell"
  printf '#pragma once\n' >"$1/base/base.h"
  printf '#include "base/base.h"\n#include <QString>\n#include <qstring.h>\n#include <QtCore/qstringlist.h>\n#include <vector>\n#include <queue>\n' >"$1/base/base.cpp"
  printf '#pragma once\n#include "../base/base.h"\n' >"$1/core/core.h"
  printf '#include "core/core.h"\n#include "core.h"\n#include <base/base.h>\n#include <QtCore>\n#include <QtGlobal>\n' >"$1/core/core.cpp"
  printf '#pragma once\n#include "../core/core.h"\n' >"$1/gui/gui.h"
  printf '#include "gui/gui.h"\n#include "base/base.h"\n#include <QWidget>\n#include <QtWidgets/qpushbutton.h>\n#include <QtGui>\n' >"$1/gui/gui.cpp"
  printf '#pragma once\n' >"$1/gui/orphan.h"
  printf '#include "gui/gui.h"\n#include <QApplication>\nint main() { return 0; }\n' >"$1/shell/main.cpp"
}

# The fixture project is configured once over $work/tree; each case rewrites
# the tree and runs the check again.
tree="$work/tree"
build="$work/build"
make_tree "$tree"
"$cmake_command" -S "$fixture" -B "$build" -DTREE="$tree" -DLAYERS_CMAKE="$layers_cmake" \
    -DQt6_DIR="$qt6_dir" >"$work/configure.txt" 2>&1 || fail "configure: $(cat "$work/configure.txt")"

# Builds the check; prints its output, returns its status.
check() {
  rm -f "$build/layers.stamp"
  "$cmake_command" --build "$build" --target check_layers 2>&1
}

output="$(check)" || fail "the allowed tree was refused:"$'\n'"$output"

cases=(
  "relative up|core/core.cpp|#include \"../gui/gui.h\"|includes ../gui/gui.h, from a higher layer"
  "relative up from a header|base/base.h|#include \"../core/core.h\"|includes ../core/core.h, from a higher layer"
  "angled project header|core/core.cpp|#include <gui/gui.h>|includes gui/gui.h, from a higher layer"
  "Qt class header|core/core.cpp|#include <QWidget>|includes <QWidget>, which is QtWidgets, not QtCore"
  "lowercase Qt header in its module|core/core.cpp|#include <QtWidgets/qwidget.h>|includes <QtWidgets/qwidget.h>, which is QtWidgets, not QtCore"
  "lowercase Qt header alone|base/base.cpp|#include <qwidget.h>|includes <qwidget.h>, which is QtWidgets, not QtCore"
  "a whole Qt module|core/core.cpp|#include <QtGui>|includes <QtGui>, which is QtGui, not QtCore"
  "quoted Qt header|base/base.cpp|#include \"qpushbutton.h\"|includes <qpushbutton.h>, which is QtWidgets, not QtCore"
  "main includes a header of no layer|shell/main.cpp|#include \"gui/orphan.h\"|shell/main.cpp (app) includes gui/orphan.h, which belongs to no layer"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file line expected <<<"$entry"
  rm -rf "$tree"
  make_tree "$tree"
  printf '%s\n' "$line" >>"$tree/$file"
  status=0
  output="$(check)" || status=$?
  [ "$status" -ne 0 ] || fail "$name: the check passed"
  grep -qF -- "$expected" <<<"$output" || fail "$name: expected \"$expected\" in:"$'\n'"$output"
  # Only the added include is reported.
  [ "$(grep -c ') includes ' <<<"$output")" -eq 1 ] || fail "$name: more than the added include reported:"$'\n'"$output"
done
echo "layer checks passed: 1 allowed tree, ${#cases[@]} refused"
