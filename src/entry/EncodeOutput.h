#pragma once
// Where new content's stored bytes go when they do not become a device of the entry's own: the
// archive writer's target, which takes each entry's local header, stored bytes and data
// descriptor as they are made (src/archive/ArchiveWriter.h). The entry plans and encodes as it
// always does; the output is told the plan before the first stored byte and says where to put
// them.
#include <QtCore/QIODevice>

class CJOVZipFileEntry;

namespace jovzip {

struct EncodePlan;

class EncodeOutput {
public:
    // Whether the content must be read once for its CRC-32 before the first stored byte is
    // written, beside what the plan asks (a target that cannot take the CRC-32 after the data).
    virtual bool wantsCrcFirst(const EncodePlan& plan) = 0;
    // Before the first stored byte, the records set for plan (method, flags): the device the
    // stored bytes are written to. crcKnown: the CRC-32 of the content (crc) is known already.
    // Called again when the entry encodes its content anew (the device then starts over).
    virtual QIODevice* begin(CJOVZipFileEntry* entry, const EncodePlan& plan, qint64 size, bool crcKnown,
                             quint32 crc) = 0;
    // The stored bytes written since the last begin.
    virtual qint64 storedWritten() const = 0;
    // Whether begin may be called again: what was written since the last one can be taken back
    // (not so once bytes went out to a sequential target).
    virtual bool canBeginAgain() const = 0;

protected:
    ~EncodeOutput() = default;
};

} // namespace jovzip
