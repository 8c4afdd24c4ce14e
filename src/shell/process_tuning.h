#pragma once

// Process-wide settings that must be in place before anything else runs.
namespace sorvane {

// Asks glibc's allocator for transparent huge pages, re-executing the program
// once with the tunable set (glibc reads it only at process start). Loading a
// large library touches a lot of fresh memory, and on virtual machines page
// faults then cost more than the parsing itself. Returns when the tunable is
// already set or the re-execution is not possible.
void use_huge_page_malloc(char** argv);

}  // namespace sorvane
