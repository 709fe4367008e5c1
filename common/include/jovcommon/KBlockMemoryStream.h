#pragma once
#include "jovcommon_global.h"
#include <QtCore/QIODevice>
#include <memory>
#include <vector>

// A random-access in-memory QIODevice. Bytes live in fixed-size blocks, so growing never
// moves what is already stored and the size is not limited by QByteArray's int range. The last
// block is allocated only as large as the content needs, so many small streams stay small.
// The content survives close(); open() makes it accessible again.
class JOVCOMMON_EXPORT KBlockMemoryStream : public QIODevice {
public:
    static constexpr qint64 BlockSize = 65536;

    explicit KBlockMemoryStream(QIODevice::OpenMode mode = QIODevice::ReadWrite, QObject* parent = nullptr);
    ~KBlockMemoryStream() override;

    // Empties the stream; position 0.
    void clearData();
    // Replaces the content with length bytes read from source's current position (-1: to its
    // end) and rewinds. Returns the number of bytes loaded, or -1 when the source failed.
    qint64 loadFromStream(QIODevice* source, qint64 length = -1);
    // Shortens or extends (with zeros) the content; the position is clamped to the new size.
    bool resize(qint64 newSize);
    // A copy of the whole content.
    QByteArray toByteArray() const;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
    // Every block comes from here: capacity bytes, zeroed; throws std::bad_alloc. A growth that
    // fails leaves the stream exactly as it was (tests replace this to fail on demand).
    virtual std::unique_ptr<char[]> newBlock(qint64 capacity);

private:
    bool grow(qint64 newSize);
    void trimLastBlock(qint64 capacity);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    qint64 m_lastCapacity = 0; // bytes allocated for the last block (the others hold BlockSize)
    qint64 m_size = 0;
};
