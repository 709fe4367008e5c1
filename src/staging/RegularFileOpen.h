#pragma once
// Opening an archive file for reading. Only a regular file is an archive file: a FIFO opened for
// reading waits for a writer, a character device may never end. The file is opened without
// blocking and checked through the open descriptor, so nothing can be put in its place between
// the check and the read.
#include <QtCore/QFile>
#include <QtCore/QString>

namespace jovzip {

// Opens fileName read-only into file (which must be closed). Raises JOVZIP_ERROR_OPEN_FAILED
// with the system's reason when it cannot be opened, JOVZIP_ERROR_NOT_A_REGULAR_FILE for a
// FIFO, device, socket or directory.
void openRegularFileForReading(QFile& file, const QString& fileName);

} // namespace jovzip
