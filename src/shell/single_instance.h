#pragma once

#include <QString>

// Keeps a second copy of the program from running beside the first: an
// exclusive advisory lock on sorvane.lock in the user's runtime folder
// ($XDG_RUNTIME_DIR), or on sorvane-UID.lock in the system temporary folder
// when there is none, so two users of one machine never block each other.
// The system drops the lock when the process ends, however it ends.
namespace sorvane::single_instance {

inline constexpr const char* LOCK_NAME = "sorvane.lock";

// The lock file's path: default_lock_path for this process's environment.
QString LOCK_PATH();

// Where the lock lives for a runtime folder (empty when unset), a temporary
// folder and a user id: the runtime folder when it is an absolute path to a
// folder, else the temporary folder with the user id in the name.
QString default_lock_path(const QString& runtime_dir, const QString& temp_dir, uint uid);

// True when this process now holds the lock, or when locking is impossible;
// false when another process holds it.
bool acquire();

// Gives the lock up; does nothing when it is not held. Never fails.
void release();

// Points LOCK_PATH() elsewhere; tests use it so they never touch the real lock.
void set_lock_path_for_testing(const QString& path);

}  // namespace sorvane::single_instance
