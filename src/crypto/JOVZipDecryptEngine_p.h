#pragma once
#include <jovzip/JOVZipDecryptEngine.h>
#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

class JOVZipDecryptEnginePrivate {
public:
    virtual ~JOVZipDecryptEnginePrivate() = default;

    bool headerValid = false; // outcome of the last header check
    quint32 key0 = 0;
    quint32 key1 = 0;
    quint32 key2 = 0;
};

namespace jovzip {

// The engine keyed from bytes, for the entry pipelines, which try more than one keying of a
// password (ZipCryptoPassword.h); the exported QString form keeps its low-byte keys.
class ZipCryptoDecryptor : public JOVZipDecryptEngine {
public:
    // verifyHeader with the keys made from key's bytes.
    bool verifyHeaderWithKey(const unsigned char* header, const QByteArray& key, long check);
};

} // namespace jovzip
