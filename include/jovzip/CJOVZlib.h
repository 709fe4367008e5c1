#pragma once
#include "jovzip_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>

// Whole-device zlib compression. Sources are read from position 0 to size().
// Threads: the functions are thread-safe; no other thread may use their devices meanwhile.
class JOVZIP_EXPORT CJOVZlib {
public:
    CJOVZlib() = default;
    CJOVZlib(const CJOVZlib&) = default;
    CJOVZlib& operator=(const CJOVZlib&) = default;
    virtual ~CJOVZlib();

    // Z_STREAM_END after a non-empty source, Z_OK for an empty one, a negative zlib code on failure.
    static int newCompress(QIODevice* source, QIODevice* target, bool withHeader);
    // Headerless zlib stream of source into target; target is rewound afterwards.
    static bool compress(QIODevice* source, QIODevice* target);
    // header: empty for a full zlib stream, or the 2 header bytes to put in front of a headerless one.
    static bool unCompress(QIODevice* source, QIODevice* target, QByteArray header);
    // New staging device (the caller's) with the full zlib stream, at position 0.
    static QIODevice* compress(QIODevice* source, bool allowTempFile);
    // New staging device (the caller's) with the decompressed data, at position 0.
    static QIODevice* unCompress(QIODevice* source, bool allowTempFile);
};

// Threads: as CJOVZlib.
class JOVZIP_EXPORT CJOVAutoCompress {
public:
    CJOVAutoCompress() = default;
    CJOVAutoCompress(const CJOVAutoCompress&) = default;
    CJOVAutoCompress& operator=(const CJOVAutoCompress&) = default;
    virtual ~CJOVAutoCompress();

    static QIODevice* compress(QIODevice* source);
    static QIODevice* unCompress(QIODevice* source);
};
