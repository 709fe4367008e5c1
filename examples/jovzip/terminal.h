#pragma once
// The tool's terminal: the password prompt (through the archive's password callback) and a
// progress line on standard error.
#include <jovzip/jovzip.h>
#include <QtCore/QByteArray>
#include <QtCore/QString>

// A password line up to its first NUL, as Qt 5's QByteArray conversions read it; Qt 6's would
// keep the NUL in the password.
inline QByteArray beforeNul(const QByteArray& line)
{
    const auto at = line.indexOf('\0');
    return at < 0 ? line : line.left(at);
}

// Asks for the password on the terminal, without echo, the first time a protected entry needs
// one, and gives the same answer for every later entry. Never reads standard input: with no
// terminal it fails with a message that says what to do instead.
class TerminalPassword : public IJOVZipGetPassWordEvent {
public:
    KResult QueryInterface(const GUID& iid, void** object) override;
    // Lives on the stack of the command that uses it: the counts are kept but never free it.
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override { return --m_refs; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override;

    // True once the password could not be had (no terminal, end of input).
    bool failed() const { return m_failed; }

private:
    unsigned long m_refs = 1;
    bool m_asked = false;
    bool m_failed = false;
    QString m_password;
};

// One line on standard error, rewritten in place; only when standard error is a terminal.
class Progress {
public:
    Progress();
    ~Progress() { done(); }
    void show(const QString& text);
    void done(); // clears the line

private:
    bool m_enabled;
    bool m_shown = false;
};
