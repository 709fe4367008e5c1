// The exported detection helpers: the format layer's recognition, with every failure a false.
#include <jovzip/jovzipfunctions.h>
#include "../format/ZipDetection.h"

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
} // namespace

bool isZipStream(QIODevice* device) { return device && answer(jovzip::findLocalHeader, device); }

bool isEncryptedZipStream(QIODevice* device) { return device && answer(jovzip::findEncryptedLocalHeader, device); }

bool isZipFile(const QString& fileName) { return answer(jovzip::fileStartsWithLocalHeader, fileName); }

bool isEncryptedZipFile(const QString& fileName)
{
    return answer(jovzip::fileStartsWithEncryptedLocalHeader, fileName);
}
