#include "terminal.h"
#include "messages.h"
#include <QtCore/QByteArray>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Put back by the signal thread too, so that Ctrl-C at a prompt does not leave echo off, nor a
// progress line half drawn above the shell's prompt.
int g_ttyFd = -1;
struct termios g_savedMode;
std::atomic<int> g_modeChanged{0}; // g_ttyFd and g_savedMode are set before it
std::atomic<int> g_lineShown{0};

std::atomic<int> g_signal{0}; // the first SIGINT or SIGTERM
sigset_t g_stopSignals;       // those of them the parent did not make us ignore

// The archive the canceller stops; made once and never destroyed, so that the canceller's thread
// never meets it half torn down at exit.
struct Target {
    std::mutex lock;
    JOVZipFile archive;
};
Target* g_target = nullptr;

const char ClearLine[] = "\r\033[K";

void restoreTerminalMode()
{
    if (g_modeChanged.exchange(0))
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedMode);
}

// The stop signals are blocked in every thread and taken here with sigwait: a handler would run
// on whichever thread the kernel picks, where none of the archive's calls is fit to be made,
// and some runtimes (ThreadSanitizer's) hold a signal back from a thread asleep in a raw futex.
// The first stops the work through cancel(), the archive call any thread may make at any time
// (on a handle of its own); the second ends the process at once.
void watchStopSignals()
{
    for (;;) {
        int signal = 0;
        if (sigwait(&g_stopSignals, &signal) != 0)
            continue;
        restoreTerminalMode();
        int none = 0;
        if (!g_signal.compare_exchange_strong(none, signal)) {
            if (g_lineShown) {
                [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, ClearLine, sizeof ClearLine - 1);
            }
            ::signal(signal, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(signal);
            _exit(128 + signal);
        }
        JOVZipFile archive;
        {
            std::lock_guard<std::mutex> hold(g_target->lock);
            archive = g_target->archive;
        }
        if (!archive.isNull()) {
            try {
                archive.cancel();
            } catch (...) {
            }
        }
    }
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    ssize_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// Reads one line from the terminal, echo off or on. False when there is no terminal, the input
// ended before a line, or a stop was asked for (the wait looks at that between polls: the
// signal is taken by the signal thread, and interrupts no read).
bool readFromTerminal(const QString& prompt, bool echo, QString* answer)
{
    if (interrupted())
        return false;
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct termios mode;
    const bool isTty = tcgetattr(fd, &mode) == 0;
    if (isTty && !echo) {
        g_ttyFd = fd;
        g_savedMode = mode;
        struct termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_modeChanged = 1;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    writeAll(fd, prompt.toLocal8Bit());
    QByteArray line;
    bool complete = false;
    while (!interrupted()) {
        struct pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line.append(c);
    }
    restoreTerminalMode();
    if (interrupted() && !echo)
        writeAll(fd, "\n"); // the typed line had no newline echoed
    ::close(fd);
    if (interrupted())
        return false;
    if (line.endsWith('\r'))
        line.chop(1);
    *answer = QString::fromLocal8Bit(beforeNul(line));
    return complete || !line.isEmpty();
}

QString clock(double seconds)
{
    const qint64 s = static_cast<qint64>(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Five redraws a second at most; JOVZIP_PROGRESS_INTERVAL_MS sets another pause (0: every
// report the library makes, a MiB apart), for slow terminals and for tests.
qint64 redrawInterval()
{
    static const qint64 interval = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("JOVZIP_PROGRESS_INTERVAL_MS", &ok);
        return ok && ms >= 0 ? qint64(ms) : qint64(200);
    }();
    return interval;
}

int terminalWidth()
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

} // namespace

// Called before any other thread starts, so that every thread inherits the blocked signals.
void installInterruptHandling()
{
    if (g_target)
        return;
    g_target = new Target;
    sigemptyset(&g_stopSignals);
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        // A signal the parent made us ignore (nohup, a background job of a script) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&g_stopSignals, s);
    }
    pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);
    std::thread(watchStopSignals).detach();
}

bool interrupted() { return g_signal != 0; }

void throwIfInterrupted()
{
    if (interrupted())
        throw Interrupted{};
}

void endByInterrupt()
{
    const int s = g_signal ? g_signal.load() : SIGINT;
    fflush(stdout);
    fflush(stderr);
    ::signal(s, SIG_DFL);
    ::raise(s); // pending while blocked here
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, s);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + s); // were it ignored
}

CancelTarget::CancelTarget(JOVZipFile& archive)
{
    if (!g_target)
        return;
    std::lock_guard<std::mutex> hold(g_target->lock);
    g_target->archive = archive;
}

CancelTarget::~CancelTarget()
{
    if (!g_target)
        return;
    JOVZipFile released; // let go of after the lock: the archive may be destroyed with it
    std::lock_guard<std::mutex> hold(g_target->lock);
    released = g_target->archive;
    g_target->archive = JOVZipFile();
}

bool canAskQuestions() { return isatty(STDIN_FILENO) == 1; }

bool askOnTerminal(const QString& prompt, QString* answer)
{
    clearStatusLine();
    return readFromTerminal(prompt, true, answer);
}

bool askSecret(const QString& prompt, QString* answer)
{
    clearStatusLine();
    return readFromTerminal(prompt, false, answer);
}

QString askNewPassword()
{
    clearStatusLine();
    QString first, second;
    if (!readFromTerminal(QStringLiteral("Password: "), false, &first)) {
        throwIfInterrupted();
        throw JOVException(QStringLiteral("--password needs a terminal to ask on: use --password-file FILE"));
    }
    if (first.isEmpty())
        throw JOVException(QStringLiteral("the password is empty"));
    if (!readFromTerminal(QStringLiteral("Verify password: "), false, &second) || second != first) {
        throwIfInterrupted();
        throw JOVException(QStringLiteral("the two passwords differ: nothing was written"));
    }
    return first;
}

void PasswordPrompt::preset(const QString& password)
{
    m_password = password;
    m_have = true;
    m_typed = 1;
}

bool PasswordPrompt::answer(const QString& entry, int attempt, QString* password)
{
    if (interrupted())
        return false; // the stop is under way: nothing more is asked
    if (attempt == 1) {
        if (m_have) {
            *password = m_password;
            return true;
        }
        if (!password->isEmpty())
            return true; // the archive's own
    } else if (m_have && *password != m_password) {
        *password = m_password; // a newer answer, typed for another entry meanwhile
        return true;
    } else if (m_gaveUp || m_typed >= MaxTries) {
        m_gaveUp = true;
        return false;
    }
    if (m_noTerminal)
        return false;
    const QString name = printable(m_shown.value(entry, entry));
    const QString prompt = attempt == 1 ? QStringLiteral("Password for %1: ").arg(name)
                                        : QStringLiteral("wrong password for %1, try again (%2 of %3): ")
                                              .arg(name)
                                              .arg(m_typed + 1)
                                              .arg(MaxTries);
    QString typed;
    if (!askSecret(prompt, &typed)) {
        if (interrupted())
            return false;
        m_noTerminal = true;
        // "ENTRY: ..." as the library names entries, so that the report says it once for all.
        throw JOVException(QStringLiteral("%1: encrypted, and there is no terminal to ask for its password: use "
                                          "--password-file FILE")
                               .arg(entry));
    }
    ++m_typed;
    m_password = typed;
    m_have = true;
    *password = typed;
    return true;
}

JOVZipPasswordFunction PasswordPrompt::callback()
{
    return [this](const QString& entry, int attempt, QString* password) { return answer(entry, attempt, password); };
}

Progress::Progress(ProgressMode mode)
    : m_enabled(mode == ProgressMode::Always || (mode == ProgressMode::Auto && isatty(STDERR_FILENO) == 1))
{
    m_timer.start();
    if (m_enabled)
        setLineClearer([this] { clear(); });
}

Progress::~Progress()
{
    end();
    if (m_enabled)
        setLineClearer(nullptr);
}

void Progress::begin(const QString& verb, qint64 totalBytes, int totalEntries)
{
    m_verb = verb;
    m_total = totalBytes;
    m_entriesTotal = totalEntries;
    m_libraryBytes = totalBytes <= 0;
    m_libraryEntries = totalEntries <= 0;
    m_done = 0;
    m_entriesDone = 0;
    m_timer.restart();
    m_lastDraw = -redrawInterval() - 1;
}

JOVZipProgressFunction Progress::feed(qint64 baseBytes, int baseEntries)
{
    if (!m_enabled)
        return JOVZipProgressFunction();
    return [this, baseBytes, baseEntries](const JOVZipProgress& p) {
        if (m_libraryBytes)
            m_total = baseBytes + p.bytesTotal;
        if (m_libraryEntries)
            m_entriesTotal = baseEntries + p.entriesTotal;
        update(baseBytes + p.bytesDone, baseEntries + p.entriesDone, p.entryName);
        return !interrupted();
    };
}

void Progress::update(qint64 doneBytes, int doneEntries, const QString& current)
{
    m_done = doneBytes;
    m_entriesDone = doneEntries;
    if (!m_enabled || interrupted())
        return;
    const qint64 now = m_timer.elapsed();
    const bool all = doneBytes >= m_total && doneEntries >= m_entriesTotal;
    if (now - m_lastDraw < redrawInterval() && !all)
        return;
    m_lastDraw = now;
    const double seconds = now / 1000.0;
    QString line = m_verb;
    if (m_total > 0)
        line += QStringLiteral(" %1%").arg(qMin<qint64>(100, m_done * 100 / m_total), 3);
    else if (m_entriesTotal > 0)
        line += QStringLiteral(" %1%").arg(qMin<qint64>(100, qint64(m_entriesDone) * 100 / m_entriesTotal), 3);
    line += QStringLiteral("  %1 of %2").arg(humanSize(m_done), humanSize(m_total));
    if (m_entriesTotal > 0)
        line += QStringLiteral("  %1 of %2").arg(grouped(m_entriesDone), counted(m_entriesTotal, "entry", "entries"));
    if (seconds >= 1.0 && m_done > 0) {
        const double rate = m_done / seconds;
        line += QStringLiteral("  %1/s").arg(humanSize(static_cast<qint64>(rate)));
        if (m_total > m_done)
            line += QStringLiteral("  %1 left").arg(clock((m_total - m_done) / rate));
    }
    if (!current.isEmpty())
        line += QStringLiteral("  ") + printable(current);
    draw(line);
}

void Progress::draw(const QString& text)
{
    const int width = terminalWidth() - 1;
    QString line = text;
    if (line.size() > width)
        line = line.left(width - 3) + QStringLiteral("...");
    fprintf(stderr, "%s%s", ClearLine, line.toLocal8Bit().constData());
    fflush(stderr);
    m_shown = true;
    g_lineShown = 1;
}

void Progress::clear()
{
    if (m_enabled && m_shown) {
        fputs(ClearLine, stderr);
        fflush(stderr);
        g_lineShown = 0;
    }
    m_shown = false;
    m_lastDraw = -redrawInterval() - 1;
}

void Progress::end() { clear(); }

void runWatched(JOVZipFile& archive, Progress& progress, const std::function<void()>& call, qint64 baseBytes,
                int baseEntries)
{
    throwIfInterrupted();
    const CancelTarget target(archive);
    // The callback lives in the archive only for this call: the line it draws on may go first.
    struct Unhook {
        JOVZipFile& archive;
        ~Unhook()
        {
            try {
                archive.setProgressCallback(JOVZipProgressFunction());
            } catch (...) {
            }
        }
    } unhook{archive};
    archive.setProgressCallback(progress.feed(baseBytes, baseEntries));
    try {
        call();
    } catch (const JOVException& e) {
        if (e.kind == JOVZIP_ERROR_CANCELLED || interrupted())
            throw Interrupted{};
        throw;
    }
    throwIfInterrupted();
}
