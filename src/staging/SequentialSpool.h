#pragma once
// The bytes of a sequential device (a pipe, a socket, a process), read to its end into a device
// that can seek, so an archive that arrives as a stream is read by the same central-directory
// rules as a file: the central directory comes last, and only it says which local headers are
// entries and where their stored bytes end. In memory while the staging budget allows, in a
// temporary file (removed when the device goes) beyond.
#include <QtCore/QIODevice>
#include <memory>

namespace jovzip {

// Reads source from its current position to its end. The result is open for reading at 0.
// Raises JOVZIP_ERROR_ARCHIVE_READ_FAILED when source fails or the temporary file cannot take
// the bytes, JOVZIP_ERROR_TEMP_FILE_FAILED when none can be made.
std::unique_ptr<QIODevice> spoolSequential(QIODevice* source);

} // namespace jovzip
