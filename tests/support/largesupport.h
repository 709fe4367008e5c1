#pragma once
// The tests that need gigabytes of disk and minutes: they run under the ctest label "large" with
// JOVZIP_LARGE_TESTS=1 and skip otherwise, or where the temporary folder lacks the space.
#include <QtCore/QDir>
#include <QtCore/QStorageInfo>
#include <gtest/gtest.h>

#define REQUIRE_LARGE_SPACE(needed)                                                                          \
    do {                                                                                                     \
        if (qgetenv("JOVZIP_LARGE_TESTS") != "1")                                                            \
            GTEST_SKIP() << "a large test: set JOVZIP_LARGE_TESTS=1 and run ctest -L large";                 \
        const qint64 free = QStorageInfo(QDir::tempPath()).bytesAvailable();                                 \
        if (free < (needed))                                                                                 \
            GTEST_SKIP() << "needs " << (needed) << " bytes free in " << QDir::tempPath().toStdString()      \
                         << ", has " << free;                                                               \
    } while (0)
