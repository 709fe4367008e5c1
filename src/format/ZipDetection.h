#pragma once
// Recognising an archive by its first bytes: a local header at once, after the "JOV " custom
// header block, or after a short leading stub (at most 64 bytes). Nothing rewinds the device;
// it stands just after the local header signature when one was found. Devices that raise are
// the callers' business: these functions let it pass.
#include <QtCore/QIODevice>
#include <QtCore/QString>

namespace jovzip {

bool findLocalHeader(QIODevice* device);
// A local header, then flag bit 0 of the first entry.
bool findEncryptedLocalHeader(QIODevice* device);

} // namespace jovzip
