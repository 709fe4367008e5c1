// The exported detection helpers: the format layer's recognition, with every failure a false.
#include <jovzip/jovzipfunctions.h>
#include "../staging/RegularFileOpen.h"
#include "../format/ZipDetection.h"
#include <QtCore/QFile>

namespace {
template <typename Check, typename Argument>
bool answer(Check check, Argument argument)
{
    try {
        return check(argument);
    } catch (...) {
        return false;
    }
}

// Only a regular file is looked at: a FIFO would wait for a writer, a device might never end.
template <typename Check>
bool answerForFile(Check check, const QString& fileName)
{
    try {
        QFile file;
        jovzip::openRegularFileForReading(file, fileName);
        return check(&file);
    } catch (...) {
        return false;
    }
}
} // namespace

bool isZipStream(QIODevice* device) { return device && answer(jovzip::findLocalHeader, device); }

bool isEncryptedZipStream(QIODevice* device) { return device && answer(jovzip::findEncryptedLocalHeader, device); }

bool isZipFile(const QString& fileName) { return answerForFile(jovzip::findLocalHeader, fileName); }

bool isEncryptedZipFile(const QString& fileName) { return answerForFile(jovzip::findEncryptedLocalHeader, fileName); }
