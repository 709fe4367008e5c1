#pragma once
#include "jovzip_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>

// The zip CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final inversion). Thread-safe; no
// other thread may use the device meanwhile.
JOVZIP_EXPORT unsigned long zipCRC32(QByteArray& data);
// Of the device's bytes from position 0 to size(); the device is left after the last byte read.
JOVZIP_EXPORT unsigned long zipCRC32(QIODevice* device);
// One table step; no inversion on entry or exit.
JOVZIP_EXPORT unsigned long zipUpdateCRC32(unsigned char b, unsigned long crc);
