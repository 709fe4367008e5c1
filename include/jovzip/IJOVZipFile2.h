#pragma once
// What archives can do beyond IJOVZipFile. Obtained from an archive with QueryInterface
// (IID_IJOVZipFile2), and reached through JOVZipFile's methods of the same names. New slots are
// only ever appended.
#include <jovcommon/kunknown.h>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>

class JOVException;

// {5E0B7C2A-41D9-4C6E-8F3B-9A2D71E4C058}
constexpr GUID IID_IJOVZipFile2 = {0x5E0B7C2A, 0x41D9, 0x4C6E, {0x8F, 0x3B, 0x9A, 0x2D, 0x71, 0xE4, 0xC0, 0x58}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Threads: as IJOVZipFile (the same object).
class IJOVZipFile2 : public IUnknown {
public:
    // Recovery of a damaged archive: loads every entry whose local header and stored bytes can
    // be found by walking the device forward, with or without a central directory. Returns the
    // number of entries recovered. For archives that loadFromStream refuses as truncated.
    virtual int salvageFromStream(QIODevice* device) = 0;                               // 3
    // Whether customFileHeader() holds leading bytes that were not a custom header block (a
    // self-extracting stub, a script): they are saved back as they came, in front of the
    // records. setCustomFileHeader makes the header a block of the caller's again.
    virtual bool customHeaderIsLeadingBytes() = 0;                                      // 4
    // extractFiles that goes on after an entry fails: every selected entry is tried, the
    // failures are appended to failures (one per failed entry, in archive order, each naming
    // its entry; kind and reason as raised), and the number of entries written (files, links
    // and directories) is returned. A target directory that cannot be opened or made raises
    // before any entry is tried.
    virtual int extractFilesContinuing(QString directory, QString extensionFilter,
                                       QList<JOVException>* failures) = 0;              // 5
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
