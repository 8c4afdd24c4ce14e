#pragma once

// Settings of the process's own allocator, made before anything is allocated.
namespace sorvane {

// Lets the first part of the heap, where a loaded library's records go, be
// backed by transparent huge pages. Loading a large library touches a lot
// of fresh memory at once, and on virtual machines the page faults of
// ordinary pages then cost more than the parsing itself. Changes nothing
// outside this process (no environment, no re-execution).
void prefer_huge_page_heap();

// Gives the pages of freed heap memory back to the system: what loading
// used only for a while (the heap's top is kept for a larger library).
void release_free_heap();

}  // namespace sorvane
