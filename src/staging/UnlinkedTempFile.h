#pragma once
#include <QtCore/QFile>
#include <QtCore/QString>
#include <memory>

namespace jovzip {

// A new, empty temporary file in the system temporary directory that has no name from the
// moment it is open: nothing is left behind however the process ends (a kill included), and the
// file goes when its descriptor is closed. It cannot be reopened, so it stays open for as long
// as it is used. On Linux it is made with O_TMPFILE where the file system has it; elsewhere on
// Unix it is made exclusively as "compressXXXXXX.tmp" (mode 0600) and unlinked at once. Other
// systems get a file removed when the device is deleted.
//
// Writes go straight to the system (the file is unbuffered), so each failed write is seen by the
// write that failed. Null with *reason set when no file can be made.
std::unique_ptr<QFile> openUnlinkedTempFile(QString* reason);

} // namespace jovzip
