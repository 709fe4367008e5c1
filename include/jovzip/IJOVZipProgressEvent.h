#pragma once
#include <jovcommon/kunknown.h>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class IJOVZipFileEntry;

// {3D7A5C10-9E42-4B8F-A61D-52C0E8F4B217}
constexpr GUID IID_IJOVZipProgressEvent = {0x3D7A5C10, 0x9E42, 0x4B8F, {0xA6, 0x1D, 0x52, 0xC0, 0xE8, 0xF4, 0xB2, 0x17}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// The progress callback of an archive's long operations, implemented by callers and set with
// IJOVZipFile2::setOnProgress (JOVZipFile::setProgressCallback takes a function instead).
// Which operations report, and what their bytes are, is said there.
// Told the bytes done and in all, the entries done and in all, and the name of the entry under
// way (the oldest not finished). Done values never go back and never pass the totals; the last
// call of an operation that succeeds has everything done (the totals then are exactly the work
// done). Between, a call comes once 1 MiB more bytes are done or once 1 % more of the entries
// are (every entry, up to 100 entries), whichever comes first, and never more often.
// Returning false stops the operation: it raises JOVZIP_ERROR_CANCELLED soon after (the
// workers stop within the piece of about 64 KiB they are on) and leaves what any failure of it
// leaves. A false to the last call changes nothing: the work is done.
// Threads: called only on the thread that called the operation, in the middle of that call
// (the worker threads report back to it); never after the operation has returned. It must not
// use the archive or its entries meanwhile (but for cancel()). An exception it throws counts as
// false (it is not passed on).
class IJOVZipProgressEvent : public IUnknown {
public:
    virtual bool progressEvent(qint64 bytesDone, qint64 bytesTotal, int entriesDone, int entriesTotal,
                               const QString& entryName) = 0; // 3
};

// {A84E21F6-0C3B-4D57-9B6E-1F2D83C5A940}
constexpr GUID IID_IJOVZipPasswordEvent = {0xA84E21F6, 0x0C3B, 0x4D57, {0x9B, 0x6E, 0x1F, 0x2D, 0x83, 0xC5, 0xA9, 0x40}};

// The password callback that is told when its answer was wrong, set with
// IJOVZipFile2::setOnPassword (JOVZipFile::setPasswordCallback takes a function instead).
// attempt is 1 the first time an entry asks, and goes up by one each time the password given
// for that entry turned out wrong (refused by the encryption header's check); password holds
// the archive password at attempt 1 and the last answer after. Returning false gives up: the
// entry fails with JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD. Only a password the header
// refuses is asked again: the rare wrong one that passes the check (one in 256 for the
// traditional cipher, one in 65,536 for AES) fails the entry as its data would.
// Threads: as IJOVZipGetPassWordEvent: on the thread that called the operation, in entry order
// for the first attempts; a retry comes when that entry's outcome is taken back, so with
// several entry threads the first attempts of a few later entries may come before it.
class IJOVZipPasswordEvent : public IUnknown {
public:
    virtual bool passwordEvent(IJOVZipFileEntry* entry, int attempt, QString* password) = 0; // 3
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
