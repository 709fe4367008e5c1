#pragma once
// Values the exported interfaces hand out as unsigned long (IJOVZipFileEntry's sizes), a type of
// 32 bits on Windows: a value that does not fit raises rather than being cut.
#include <QtCore/QString>
#include <limits>

namespace jovzip {

enum class InterfaceValue {
    CompressedSize,
    UncompressedSize,
    ByteArrayContent // the content for extractToString: larger than a QByteArray holds
};

// Raises JOVZIP_ERROR_VALUE_TOO_LARGE naming the entry, the value and what it is.
[[noreturn]] void raiseValueTooLarge(InterfaceValue what, quint64 value, const QString& entryName);

template <typename T>
T valueForInterface(quint64 value, InterfaceValue what, const QString& entryName)
{
    if (value > static_cast<quint64>(std::numeric_limits<T>::max()))
        raiseValueTooLarge(what, value, entryName);
    return static_cast<T>(value);
}

} // namespace jovzip
