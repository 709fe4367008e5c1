#pragma once
// A read-only device over bytes its owner holds (a block of the archive file read at once for
// many small entries), pointed at one piece after another: the batch operations read each small
// entry's stored bytes through it without a device of their own per entry.
#include <QtCore/QIODevice>

namespace jovzip {

class HeldBytesDevice : public QIODevice {
public:
    HeldBytesDevice(); // open for reading, over no bytes
    // From now on the device is these length bytes, at position 0. They stay the owner's, and
    // must stay as they are while the device is read.
    void setBytes(const char* data, qint64 length);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    // Opening for writing is refused: the bytes are not the device's.
    bool open(OpenMode mode) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    const char* m_data = nullptr;
    qint64 m_length = 0;
};

} // namespace jovzip
