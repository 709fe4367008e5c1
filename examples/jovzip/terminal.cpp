#include "terminal.h"
#include "messages.h"
#include <QtCore/QByteArray>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Restored on an interrupt too, so that Ctrl-C at a prompt does not leave echo off, nor a
// progress line half drawn above the shell's prompt.
int g_ttyFd = -1;
struct termios g_savedMode;
volatile sig_atomic_t g_modeChanged = 0;
volatile sig_atomic_t g_lineShown = 0;
bool g_handlersInstalled = false;

void restoreAndReraise(int signal)
{
    if (g_modeChanged)
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedMode);
    if (g_lineShown) {
        const char clear[] = "\r\033[K";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, clear, sizeof clear - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installHandlers()
{
    if (g_handlersInstalled)
        return;
    g_handlersInstalled = true;
    std::signal(SIGINT, restoreAndReraise);
    std::signal(SIGTERM, restoreAndReraise);
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    ssize_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// Reads one line from the terminal, echo off or on. False when there is no terminal or the
// input ended before a line.
bool readFromTerminal(const QString& prompt, bool echo, QString* answer)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct termios mode;
    const bool isTty = tcgetattr(fd, &mode) == 0;
    if (isTty && !echo) {
        installHandlers();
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
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') {
            complete = true;
            break;
        }
        line.append(c);
    }
    if (g_modeChanged) {
        tcsetattr(fd, TCSAFLUSH, &g_savedMode);
        g_modeChanged = 0;
    }
    ::close(fd);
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

int terminalWidth()
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

} // namespace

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
    if (!readFromTerminal(QStringLiteral("Password: "), false, &first))
        throw JOVException(QStringLiteral("--password needs a terminal to ask on: use --password-file FILE"));
    if (first.isEmpty())
        throw JOVException(QStringLiteral("the password is empty"));
    if (!readFromTerminal(QStringLiteral("Verify password: "), false, &second) || second != first)
        throw JOVException(QStringLiteral("the two passwords differ: nothing was written"));
    return first;
}

KResult TerminalPassword::QueryInterface(const GUID&, void** object)
{
    if (object)
        *object = nullptr;
    return K_E_NOINTERFACE;
}

void TerminalPassword::preset(const QString& password)
{
    m_password = password;
    m_have = true;
    m_tries = 1;
}

bool mayBeWrongPassword(const JOVException& failure, bool encrypted)
{
    switch (failure.kind) {
    case JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD:
        return true;
    case JOVZIP_ERROR_CRC32_CHECK:
    case JOVZIP_ERROR_COMPRESSED_DATA:
    case JOVZIP_ERROR_AUTHENTICATION_FAILED:
        return encrypted;
    default:
        return false;
    }
}

bool TerminalPassword::reject(const QString& entry, bool certain)
{
    if (m_failed || m_tries >= MaxTries)
        return false;
    m_rejected = true;
    m_certain = certain;
    m_rejectedEntry = entry;
    return true;
}

void TerminalPassword::getPasswordEvent(IJOVZipFileEntry* entry, QString* password)
{
    if (!password->isEmpty() && !m_have)
        return; // the archive has one already
    const bool ask = !m_have || m_rejected;
    if (ask) {
        const QString name = entry ? printable(entry->name()) : QStringLiteral("?");
        const QString rejected = m_rejectedEntry.isEmpty() ? name : printable(m_rejectedEntry);
        QString prompt = !m_rejected ? QStringLiteral("Password for %1: ").arg(name)
                         : m_certain ? QStringLiteral("wrong password for %1; password (try %2 of %3): ")
                                           .arg(rejected)
                                           .arg(m_tries + 1)
                                           .arg(MaxTries)
                                     : QStringLiteral("%1 failed its check (a wrong password, or damaged data); password (try %2 of %3): ")
                                           .arg(rejected)
                                           .arg(m_tries + 1)
                                           .arg(MaxTries);
        if (!m_failed) {
            clearStatusLine();
            QString answer;
            m_failed = !readFromTerminal(prompt, false, &answer);
            if (!m_failed) {
                m_password = answer;
                m_have = true;
                m_rejected = false;
                ++m_tries;
            }
        }
        if (m_failed) // asked once only: every later protected entry fails alike
            // "ENTRY: ..." as the library names entries, so that the report says it once for all.
            throw JOVException(QStringLiteral("%1: encrypted, and there is no terminal to ask for its password: use "
                                              "--password-file FILE")
                                   .arg(entry ? entry->name() : QStringLiteral("?")));
    }
    *password = m_password;
}

Progress::Progress(ProgressMode mode)
    : m_enabled(mode == ProgressMode::Always || (mode == ProgressMode::Auto && isatty(STDERR_FILENO) == 1))
{
    m_timer.start();
    if (m_enabled) {
        installHandlers();
        setLineClearer([this] { clear(); });
    }
}

Progress::~Progress()
{
    end();
    if (m_enabled)
        setLineClearer(nullptr);
}

void Progress::begin(const QString& verb, qint64 totalBytes)
{
    m_verb = verb;
    m_total = totalBytes;
    m_done = 0;
    m_timer.restart();
    m_lastDraw = -1000;
}

void Progress::update(qint64 doneBytes, const QString& current)
{
    m_done = doneBytes;
    if (!m_enabled)
        return;
    const qint64 now = m_timer.elapsed();
    if (now - m_lastDraw < 200 && doneBytes < m_total)
        return;
    m_lastDraw = now;
    const double seconds = now / 1000.0;
    QString line = m_verb;
    if (m_total > 0)
        line += QStringLiteral(" %1%").arg(qMin<qint64>(100, m_done * 100 / m_total), 3);
    line += QStringLiteral("  %1 of %2").arg(humanSize(m_done), humanSize(m_total));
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

void Progress::note(const QString& text)
{
    if (m_enabled)
        draw(printable(text));
}

void Progress::draw(const QString& text)
{
    const int width = terminalWidth() - 1;
    QString line = text;
    if (line.size() > width)
        line = line.left(width - 3) + QStringLiteral("...");
    fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
    fflush(stderr);
    m_shown = true;
    g_lineShown = 1;
}

void Progress::clear()
{
    if (m_enabled && m_shown) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
        g_lineShown = 0;
    }
    m_shown = false;
    m_lastDraw = -1000;
}

void Progress::end() { clear(); }
