// The exported staging settings over the codec layer's process-wide budget.
#include <jovzip/jovzipfunctions.h>
#include "../staging/StagingBudget.h"

void setStagingMemoryBudget(qint64 bytes) { jovzip::StagingBudget::setLimit(bytes); }

qint64 stagingMemoryBudget() { return jovzip::StagingBudget::limit(); }

qint64 stagingMemoryInUse() { return jovzip::StagingBudget::inUse(); }
