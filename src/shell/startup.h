#pragma once

// The program's start-up sequence: saved language, single-instance lock,
// main window and event loop. Returns the process exit status.
class QApplication;
class QIcon;

namespace sorvane {

int run_main(int argc, char** argv);

// Everything after the application object exists: language, lock, main
// window, event loop, and the start-up failure report.
int run_startup(QApplication& app);

// The program's icon at every size it is drawn at (16 to 256 pixels).
QIcon app_icon();

}  // namespace sorvane
