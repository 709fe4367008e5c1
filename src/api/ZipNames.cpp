// The exported name helpers; the conversions are the format layer's.
#include <jovzip/jovzipfunctions.h>
#include "../format/ZipNames.h"

QString fileNameToZipName(const QString& fileName) { return jovzip::fileNameToZipName(fileName); }

QString zipNameToFileName(const QString& zipName) { return jovzip::zipNameToFileName(zipName); }
