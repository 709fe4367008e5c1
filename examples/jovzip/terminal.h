#pragma once
// The tool's terminal: questions (passwords, files that exist already) asked on /dev/tty,
// and the live progress line on standard error.
#include "options.h"
#include <jovzip/jovzip.h>
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>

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

// One answer typed on the terminal (echo on); false when there is no terminal or input ended.
bool askOnTerminal(const QString& prompt, QString* answer);

// One answer typed without echo (a password); false when there is no terminal or input ended.
bool askSecret(const QString& prompt, QString* answer);

// A new password, typed twice without echo; throws JOVException when there is no terminal or
// the two differ.
QString askNewPassword();

// Whether a failure of an entry may come from a wrong password: the password check refused it,
// or an encrypted entry failed the check of its content (the traditional cipher lets one wrong
// password in 256 past its check, AES one in 65,536).
bool mayBeWrongPassword(const JOVException& failure, bool encrypted);

// Asks for the password on the terminal, without echo, the first time a protected entry needs
// one, and gives the same answer for every later entry. After reject() (the library said the
// answer was wrong), the next request asks again, up to three times in all; then it gives up
// and hands out the last answer without asking, so that the entries fail once, together.
// Never reads standard input: with no terminal it fails with a message that says what to do.
//
// The library's callback is asked once per extraction attempt of each protected entry; the
// retry-aware callback of the API issue (a "wrong, ask again" answer inside the one attempt)
// will replace reject() and the tool's second passes (extract.cpp, test.cpp).
class TerminalPassword : public IJOVZipGetPassWordEvent {
public:
    static constexpr int MaxTries = 3;

    KResult QueryInterface(const GUID& iid, void** object) override;
    // Lives on the stack of the command that uses it: the counts are kept but never free it.
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override { return --m_refs; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override;

    // Starts with a password the user gave (--password): asked for again only after reject().
    void preset(const QString& password);
    // The last answer was wrong for entry (or, when certain is false, the entry failed its
    // check: a wrong password or damaged data). False when no new answer will be asked for (no
    // terminal, or three tries made).
    bool reject(const QString& entry, bool certain = true);
    bool asked() const { return m_have; }
    bool failed() const { return m_failed; }

private:
    unsigned long m_refs = 1;
    bool m_have = false;     // m_password holds an answer
    bool m_failed = false;   // no terminal
    bool m_rejected = false; // ask again at the next request
    bool m_certain = true;
    int m_tries = 0;
    QString m_rejectedEntry;
    QString m_password;
};

// One line on standard error, rewritten in place while work goes on: the share of the bytes
// done, bytes done and in all, the rate, the time left and the current entry; at most five
// redraws a second; cleared at the end. Shown when standard error is a terminal (or with
// --progress); never with --quiet.
//
// Where the tool drives the entries itself (extract --stdout, -j and --strip-components, the
// batches of create, add and update), it reports bytes as they are done. One library call over
// many entries (extractFilesContinuing, testEntries, addFiles of a whole tree) reports nothing
// until it returns: the progress callback and cancel of the API issue will call update() from
// inside those calls (and the Ctrl-C handler installed here will ask for the cancel).
class Progress {
public:
    explicit Progress(ProgressMode mode);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return m_enabled; }
    void begin(const QString& verb, qint64 totalBytes);
    void setTotal(qint64 totalBytes) { m_total = totalBytes; }
    void update(qint64 doneBytes, const QString& current);
    void advance(qint64 bytes, const QString& current) { update(m_done + bytes, current); }
    qint64 done() const { return m_done; }
    // A line that stays as it is until the next update (a library call that reports nothing).
    void note(const QString& text);
    void clear(); // removes the line; the next update draws it again
    void end();

    double seconds() const { return m_timer.isValid() ? m_timer.elapsed() / 1000.0 : 0.0; }

private:
    void draw(const QString& line);

    bool m_enabled;
    bool m_shown = false;
    QString m_verb;
    qint64 m_total = 0;
    qint64 m_done = 0;
    QElapsedTimer m_timer;
    qint64 m_lastDraw = -1000;
};
