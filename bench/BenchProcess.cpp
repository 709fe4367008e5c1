/*
 * Runs a command as a child with its streams redirected, waits for it and returns how it ended,
 * how long it took and its peak memory. Exit status and memory come from a single wait4 call, the
 * time from steady clock readings before fork and after the wait. Small helpers find programs and
 * read this process's own peak.
 */
#include "BenchProcess.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

ChildResult runChild(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errFile,
                     const std::string& outFile)
{
    ChildResult r;
    // Built before fork, because growing a vector in the child could allocate, which is not
    // async-signal-safe. The pointers borrow from argv.
    std::vector<char*> cargv;
    for (const std::string& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int devnull = open("/dev/null", O_RDWR);
        // Opened before chdir, so relative output paths resolve against the parent's directory,
        // not cwd.
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = outFile.empty() ? devnull : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 means the setup failed and 127 that exec failed, as in shells. The parent still sets
        // started, since the fork itself worked.
        if (devnull < 0 || err < 0 || out < 0)
            _exit(126);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    pid_t got;
    do {
        got = wait4(pid, &status, 0, &ru);
    } while (got < 0 && errno == EINTR);
    const auto t1 = std::chrono::steady_clock::now();
    if (got != pid)
        return r;
    r.started = true;
    r.wallSeconds = std::chrono::duration<double>(t1 - t0).count();
    r.maxRssMiB = double(ru.ru_maxrss) / 1024.0; // KiB on Linux
    if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

std::string selfPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all = path;
    size_t start = 0;
    // The <= lets a trailing colon yield a last empty element, and an empty element means the
    // current directory: "/bin:" tries /bin, then ".".
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string dir = end > start ? all.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

double ownMaxRssMiB()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

} // namespace bench
