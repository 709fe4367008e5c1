// The exported thread count over the archive layer's process-wide setting.
#include <jovzip/jovzipfunctions.h>
#include "../archive/WorkerPool.h"

void setEntryThreadCount(int threads) { jovzip::setEntryThreadCount(threads); }

int entryThreadCount() { return jovzip::entryThreadCount(); }
