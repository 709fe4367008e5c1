#include "terminal.h"
#include <QtCore/QByteArray>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Restored on an interrupt too, so that Ctrl-C at the prompt does not leave echo off.
int g_ttyFd = -1;
struct termios g_savedMode;
volatile sig_atomic_t g_modeChanged = 0;

void restoreAndReraise(int signal)
{
    if (g_modeChanged)
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedMode);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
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

// Reads one line from the terminal with echo off. False when there is no terminal or the
// input ended before a line.
bool askOnTerminal(const QString& prompt, QString* answer)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct termios mode;
    const bool isTty = tcgetattr(fd, &mode) == 0;
    if (isTty) {
        g_ttyFd = fd;
        g_savedMode = mode;
        struct termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        std::signal(SIGINT, restoreAndReraise);
        std::signal(SIGTERM, restoreAndReraise);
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
    if (isTty) {
        tcsetattr(fd, TCSAFLUSH, &g_savedMode);
        g_modeChanged = 0;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    ::close(fd);
    if (line.endsWith('\r'))
        line.chop(1);
    *answer = QString::fromLocal8Bit(beforeNul(line));
    return complete || !line.isEmpty();
}

} // namespace

KResult TerminalPassword::QueryInterface(const GUID&, void** object)
{
    if (object)
        *object = nullptr;
    return K_E_NOINTERFACE;
}

void TerminalPassword::getPasswordEvent(IJOVZipFileEntry* entry, QString* password)
{
    if (!password->isEmpty())
        return; // the archive has one already
    if (!m_asked) {
        const QString name = entry ? entry->name() : QStringLiteral("?");
        if (!m_failed) {
            if (isatty(STDERR_FILENO) == 1)
                fputs("\r\033[K", stderr); // a progress line would run into the prompt
            m_failed = !askOnTerminal(QStringLiteral("Password for %1: ").arg(name), &m_password);
        }
        if (m_failed) // asked once only: every later protected entry fails alike
            throw JOVException(QStringLiteral("the entry %1 is encrypted and there is no terminal to ask for its "
                                              "password: use --password-file FILE")
                                   .arg(name));
        m_asked = true;
    }
    *password = m_password;
}

Progress::Progress() : m_enabled(isatty(STDERR_FILENO) == 1) {}

void Progress::show(const QString& text)
{
    if (!m_enabled)
        return;
    QString line = text;
    if (line.size() > 78)
        line = QStringLiteral("...") + line.right(75);
    fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
    fflush(stderr);
    m_shown = true;
}

void Progress::done()
{
    if (m_enabled && m_shown) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
    m_shown = false;
}
