/*
 * Runs a program as a child on a pseudo-terminal and collects what it prints there. start forks
 * the child and keeps the terminal's master descriptor; waitFor and finish draw output through
 * readSome into one transcript, in which m_consumed marks how far waitFor has matched. start comes
 * first, then waits and typed lines in turn, then finish, which reaps the child.
 */
#include "ptyprocess.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

PtyProcess::~PtyProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PtyProcess::start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                       const QString& standardOutputFile)
{
    // Everything the child needs, made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    // The pointers lead into args' buffers, so args must stay unchanged until the exec.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(workingDirectory);
    const QByteArray out = QFile::encodeName(standardOutputFile);

    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 200; // wide enough that progress lines are not cut
    const pid_t pid = ::forkpty(&m_fd, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!cwd.isEmpty() && ::chdir(cwd.constData()) != 0)
            _exit(126);
        // Opened after the chdir, so a relative path counts from workingDirectory.
        if (!out.isEmpty()) {
            const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
                _exit(126);
            ::close(fd);
        }
        ::execv(path.constData(), argv.data());
        // _exit skips the exit handlers and buffered output copied from the parent. finish returns
        // 127 for a failed exec, 126 for a failed setup.
        _exit(127);
    }
    m_pid = pid;
    return true;
}

bool PtyProcess::readSome(int timeoutMs)
{
    struct pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) // EIO once the program has closed the terminal
        return false;
    m_transcript.append(buffer, static_cast<int>(n));
    return true;
}

bool PtyProcess::waitFor(const QByteArray& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int at = m_transcript.indexOf(text, m_consumed);
        if (at >= 0) {
            // Moves past the match: "Password:" found at 10 sets 19, so the next wait for it needs
            // a second prompt.
            m_consumed = at + text.size();
            return true;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !readSome(static_cast<int>(left)))
            return m_transcript.indexOf(text, m_consumed) >= 0;
    }
}

void PtyProcess::type(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void PtyProcess::interrupt()
{
    const char etx = 0x03; // the terminal's interrupt character (VINTR) as set by forkpty
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &etx, 1);
}

int PtyProcess::finish(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && readSome(100)) {
    }
    int status = 0;
    // WNOHANG keeps the time limit in force, and reading between the checks keeps the program from
    // blocking on a full terminal.
    while (timer.elapsed() < timeoutMs) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Once reaped, the pid may be reused, so the destructor must not signal it. Output may
            // still be queued and is drained next.
            m_pid = -1;
            while (readSome(50)) {
            }
            m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        readSome(50);
    }
    return -1;
}

} // namespace testsupport
