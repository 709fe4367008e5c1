#pragma once
// A program run on a pseudo-terminal, as a user at a terminal runs it: its standard input and
// standard error (and standard output, unless sent to a file) are the terminal, which is also
// its controlling terminal (/dev/tty). The test waits for what it prints and types answers.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

class PtyProcess {
public:
    PtyProcess() = default;
    ~PtyProcess(); // kills the program if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // standardOutputFile: standard output goes there instead of the terminal.
    bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory = QString(),
               const QString& standardOutputFile = QString());
    // Reads until text appears after what earlier waits consumed; false after timeoutMs.
    bool waitFor(const QByteArray& text, int timeoutMs = 10000);
    // Types a line (the terminal turns the newline into Enter).
    void type(const QByteArray& line);
    // Presses Ctrl-C: the terminal sends SIGINT to the program.
    void interrupt();
    // Reads to the end and returns the exit code (-1 if killed or still running after timeoutMs).
    int finish(int timeoutMs = 30000);
    // After finish: the signal that ended the program, 0 if it exited.
    int endedBySignal() const { return m_signal; }
    // Everything the program printed on the terminal, escape sequences and CR included.
    const QByteArray& transcript() const { return m_transcript; }

private:
    bool readSome(int timeoutMs);

    int m_fd = -1;
    int m_pid = -1;
    int m_consumed = 0;
    int m_signal = 0;
    QByteArray m_transcript;
};

} // namespace testsupport
