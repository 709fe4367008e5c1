#pragma once
// The jobs that run inside a child process of their own, so that the peak RSS the parent reads
// from wait4 is the job's alone. Each one times only its job and writes a small result file.
#include <string>

namespace bench {

struct CaseArgs {
    std::string name;     // which job
    std::string tree;     // the source tree
    std::string archive;  // the archive written or read
    std::string out;      // the extraction directory
    std::string password; // for the password cases
    std::string result;   // where the child writes its result
};

// The exit code of the child. The result file holds lines "seconds X", "archive_bytes N",
// "failed TEXT" or "wrong TEXT".
int runChildCase(const CaseArgs& args);

// The libdeflate level the library uses for zlib's level 6, and its largest entry compressed
// whole in memory: the titles of the libdeflate limits name them.
int benchLibdeflateLevelForZlib6();
unsigned long long benchLibdeflateWholeEntryLimit();

// Whether name is a job runChildCase knows.
bool isChildCase(const std::string& name);

} // namespace bench
