#pragma once

#include <QStringList>

class QMimeData;

namespace sorvane {

// Local file paths carried by dropped data, in the order given; empty when
// none. Links to other places (web pages, remote files) are left out: only
// files on this machine can be read. Every drop target that takes files reads
// them through here, so the window and the text fields agree on what was dropped.
QStringList dropped_file_paths(const QMimeData* data);

}  // namespace sorvane
