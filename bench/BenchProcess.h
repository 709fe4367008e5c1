#pragma once
// Child processes: each case runs in one so that its peak RSS is its own.
#include <string>
#include <vector>

namespace bench {

struct ChildResult {
    bool started = false;
    int exitCode = -1;       // -1 when killed by a signal
    int signal = 0;
    double wallSeconds = 0;  // from fork to the end of wait4
    double maxRssMiB = 0;    // rusage.ru_maxrss of the child
};

// Runs argv[0] (looked up in PATH) in cwd, standard input on /dev/null, standard output on
// /dev/null or into outFile, standard error into errFile. The child's ru_maxrss starts from the parent's own high-water mark
// (Linux carries it through fork and exec), so the parent keeps itself small.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errFile,
                     const std::string& outFile = {});

// The absolute path of this program, for re-running it as a child.
std::string selfPath();

// A program found in PATH, or empty.
std::string findProgram(const std::string& name);

// The peak RSS of this process so far, in MiB.
double ownMaxRssMiB();

} // namespace bench
