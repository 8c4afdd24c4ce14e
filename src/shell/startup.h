#pragma once

// The program's start-up sequence: saved language, single-instance lock,
// main window and event loop. Returns the process exit status.
namespace sorvane {

int run_main(int argc, char** argv);

}  // namespace sorvane
