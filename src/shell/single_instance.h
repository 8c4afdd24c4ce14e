#pragma once

#include <QString>

// Keeps a second copy of the program from running beside the first: an
// exclusive advisory lock on sorvane.lock in the system temporary folder.
// The system drops the lock when the process ends, however it ends.
namespace sorvane::single_instance {

inline constexpr const char* LOCK_NAME = "sorvane.lock";

// The lock file's path (temporary folder + LOCK_NAME).
QString LOCK_PATH();

// True when this process now holds the lock, or when locking is impossible;
// false when another process holds it.
bool acquire();

// Gives the lock up; does nothing when it is not held. Never fails.
void release();

// Points LOCK_PATH() elsewhere; tests use it so they never touch the real lock.
void set_lock_path_for_testing(const QString& path);

}  // namespace sorvane::single_instance
