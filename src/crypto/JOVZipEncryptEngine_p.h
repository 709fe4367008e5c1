#pragma once
#include <jovzip/JOVZipEncryptEngine.h>
#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

class JOVZipEncryptEnginePrivate {
public:
    virtual ~JOVZipEncryptEnginePrivate() = default;

    bool headerValid = false; // a header has been made
    quint32 key0 = 0;
    quint32 key1 = 0;
    quint32 key2 = 0;
};

namespace jovzip {

// The engine keyed from bytes, for the entry pipelines: the exported QString form keeps its
// low-byte keys, while archives are written with the bytes ZipCryptoPassword.h chooses.
class ZipCryptoEncryptor : public JOVZipEncryptEngine {
public:
    // createheader with the keys made from key's bytes.
    void createHeaderWithKey(unsigned char* header, const QByteArray& key, long check);
};

} // namespace jovzip
