#pragma once
#include <jovcommon/kunknown.h>
#include <QtCore/QString>

class IJOVZipFileEntry;

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// The password callback, implemented by callers. The archive holds it without a reference
// and never queries it. password holds the archive password on entry; what the callback
// leaves there is used for this one extraction.
// Threads: called on the thread that called the archive operation, in the middle of that call,
// once for each protected entry it extracts, in entry order; never on the library's worker
// threads (the batch operations ask before they hand an entry to one).
class IJOVZipGetPassWordEvent : public IUnknown {
public:
    virtual void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) = 0; // 3
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
