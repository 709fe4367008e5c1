#pragma once
// The tool's terminal: questions (passwords, files that exist already) asked on /dev/tty, the
// live progress line on standard error, and Ctrl-C.
#include "options.h"
#include <jovzip/jovzip.h>
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <functional>

// A password line up to its first NUL, as Qt 5's QByteArray conversions read it; Qt 6's would
// keep the NUL in the password.
inline QByteArray beforeNul(const QByteArray& line)
{
    const auto at = line.indexOf('\0');
    return at < 0 ? line : line.left(at);
}

// Whether questions about files can be asked: standard input is a terminal (a script that
// feeds or closes standard input gets the decisions without questions).
bool canAskQuestions();

// One answer typed on the terminal (echo on); false when there is no terminal, input ended or
// Ctrl-C was pressed.
bool askOnTerminal(const QString& prompt, QString* answer);

// One answer typed without echo (a password); false as for askOnTerminal.
bool askSecret(const QString& prompt, QString* answer);

// A new password, typed twice without echo; throws JOVException when there is no terminal or
// the two differ.
QString askNewPassword();

// Ctrl-C (SIGINT) and SIGTERM. The first one asks for a stop: the library call under way is
// cancelled (IJOVZipFile2::cancel from a thread of the tool's, and the progress callback answers
// false), the tool's own loops stop at their next step, and the command ends with "cancelled",
// leaving what the library leaves (no partial file, an archive being replaced as it was). The
// process then dies of the same signal, as the shell expects of an interrupted program ($? is
// 130 for SIGINT, and a script running jovzip stops too); a command whose work was done when
// the signal came ends as it would have. A second one ends the process at once. Terminal
// settings (echo off at a password prompt, the progress line) are put back either way.
void installInterruptHandling();
bool interrupted();

// What a stop left, said after "cancelled" ("a.zip was not written"); empty for nothing to say.
struct Interrupted {
    QString left;
};
// Throws Interrupted once a stop was asked for.
void throwIfInterrupted();
// After "cancelled" was said: dies of the signal that asked for the stop.
[[noreturn]] void endByInterrupt();

// The archive whose long operation Ctrl-C cancels, while this lives (one at a time).
class CancelTarget {
public:
    explicit CancelTarget(JOVZipFile& archive);
    ~CancelTarget();
    CancelTarget(const CancelTarget&) = delete;
    CancelTarget& operator=(const CancelTarget&) = delete;
};

// The password of protected entries, asked on the terminal without echo through the library's
// retry-aware callback (JOVZipFile::setPasswordCallback): the first entry that needs one asks
// "Password for ENTRY: " and later entries take the same answer; an answer an entry's encryption
// header refuses is asked again, "wrong password for ENTRY, try again (2 of 3): ", up to three
// answers in all. After the third, no entry asks again: those it does not open fail together,
// said on one line. Never reads standard input; with no terminal, the protected
// entries fail with a message that says to use --password-file.
class PasswordPrompt {
public:
    static constexpr int MaxTries = 3;

    // A password typed up front (--password): the first answer for every entry.
    void preset(const QString& password);
    bool asked() const { return m_have; }
    // What a name the library asks with is shown as (extract renames entries it places itself).
    void setShownName(const QString& asked, const QString& shown) { m_shown.insert(asked, shown); }
    // The library's callback (JOVZipPasswordFunction).
    bool answer(const QString& entry, int attempt, QString* password);
    JOVZipPasswordFunction callback();

private:
    bool m_have = false;       // m_password holds an answer
    bool m_noTerminal = false; // asked once: there is none
    bool m_gaveUp = false;     // all tries used
    int m_typed = 0;           // answers typed (or given up front)
    QString m_password;
    QHash<QString, QString> m_shown;
};

// One line on standard error, rewritten in place while work goes on: the verb, the share done,
// bytes done and in all, entries done and in all, the rate, the time left and the current
// entry; at most five redraws a second (JOVZIP_PROGRESS_INTERVAL_MS sets the pause); cleared
// at the end. Shown when standard error is a
// terminal (or with --progress); never with --quiet.
//
// The library's long calls feed it through their progress callback (feed()), which reports
// inside an entry too (every MiB); the tool's own loops (extract --stdout) call advance().
class Progress {
public:
    explicit Progress(ProgressMode mode);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return m_enabled; }
    // A new phase ("adding", "writing a.zip"); totals of 0 are taken from the library's calls.
    void begin(const QString& verb, qint64 totalBytes = 0, int totalEntries = 0);
    void update(qint64 doneBytes, int doneEntries, const QString& current);
    void advance(qint64 bytes, const QString& current) { update(m_done + bytes, m_entriesDone, current); }
    void entryDone(const QString& current) { update(m_done, m_entriesDone + 1, current); }
    qint64 done() const { return m_done; }
    int entriesDone() const { return m_entriesDone; }
    // The callback of one library call of this phase: its counts come on top of base (what the
    // phase's earlier calls did), its totals stand in where begin() had none. Answers false once
    // Ctrl-C was pressed. Empty when the line is not shown (Ctrl-C then cancels through
    // CancelTarget alone, and addFiles spares its counting walk).
    JOVZipProgressFunction feed(qint64 baseBytes = 0, int baseEntries = 0);
    void clear(); // removes the line; the next update draws it again
    void end();

    double seconds() const { return m_timer.isValid() ? m_timer.elapsed() / 1000.0 : 0.0; }

private:
    void draw(const QString& line);

    bool m_enabled;
    bool m_shown = false;
    QString m_verb;
    qint64 m_total = 0;
    int m_entriesTotal = 0;
    bool m_libraryBytes = true;   // the totals are the library call's
    bool m_libraryEntries = true;
    qint64 m_done = 0;
    int m_entriesDone = 0;
    QElapsedTimer m_timer;
    qint64 m_lastDraw = -1000000;
};

// Runs call, one long library call on archive, with its progress feeding progress (on top of
// base) and Ctrl-C cancelling it. Throws Interrupted once a stop was asked for, whatever call
// did; a JOVZIP_ERROR_CANCELLED from it is that stop.
void runWatched(JOVZipFile& archive, Progress& progress, const std::function<void()>& call, qint64 baseBytes = 0,
                int baseEntries = 0);
