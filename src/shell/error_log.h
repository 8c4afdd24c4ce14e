#pragma once

#include <QString>

#include <exception>

// Entries of error.log in the application folder: a line feed, a header line
// with the local time, a line feed and the error's report.
namespace sorvane::error_log {

// The error's kind, message and the chain of calls that led here, ending with a line break.
QString describe(const std::exception& error);
QString describe_unknown();

// Appends one entry; at start-up the header carries the "(起動時)" marker.
// Returns false when the log could not be written (never throws).
bool append(const QString& report, bool at_startup);

}  // namespace sorvane::error_log
