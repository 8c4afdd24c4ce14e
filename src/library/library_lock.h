#pragma once

#include <QString>

// One writer per library file, whatever the environment says: an exclusive
// advisory lock (flock) on a hidden lock file beside the library file's
// resolved target. Every process that writes the library (the window, an
// import or merge from the command line) holds it, so two of them never
// write one file at once, even when they run with different runtime or
// temporary folders, as another user, or through different links to it.
// The system drops the lock when the process ends, however it ends.
namespace sorvane {

class LibraryLock final {
public:
    enum class State {
        held,         // this process holds it now
        busy,         // another process holds it
        unavailable,  // no lock file can be made there (read-only folder, ...): no protection to respect
    };

    // Takes the lock for the library file at `library_path` (a link is followed).
    explicit LibraryLock(const QString& library_path);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    State state() const noexcept { return state_; }
    // True unless another process holds the lock.
    bool acquired() const noexcept { return state_ != State::busy; }

    // ".prompts.json.lock" beside the resolved library file.
    static QString lock_path_for(const QString& library_path);

private:
    int fd_ = -1;
    State state_ = State::unavailable;
};

}  // namespace sorvane
