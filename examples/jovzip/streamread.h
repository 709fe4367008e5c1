#pragma once
// extract - and test -: an archive read from standard input as it comes (JOVZipStreamReader),
// each entry written or checked while its bytes go by; nothing of the archive is kept but the
// entry under way. What needs the whole archive first is refused up front (--salvage), and an
// entry that cannot be read forward (stored, or an LZMA block, without its sizes up front)
// fails by name, ending the walk there.
#include "options.h"

int extractFromStandardInput(const Options& o);
int testFromStandardInput(const Options& o);
