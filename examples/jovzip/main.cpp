// jovzip: create, change, list, test and extract zip archives with JOVZip.
// Built on the public interface only, as any application would be: options.cpp reads the
// command line, patterns.cpp chooses entries and files, addtree.cpp walks what create, add and
// update add, terminal.cpp asks questions and draws the progress line, messages.cpp says what
// went wrong, and each command has a file of its own.
#include "commands.h"
#include "messages.h"
#include "options.h"
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int run(const QStringList& args)
{
    Command command = Command::None;
    try {
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))
            || (args.size() > 1 && args[1] == QLatin1String("help"))) {
            print(QString::fromUtf8(fullHelp()));
            return ExitOk;
        }
        if (args.contains(QStringLiteral("--version"))) {
            print(QStringLiteral("jovzip %1\n").arg(QLatin1String(JOVZIP_VERSION_STR)));
            return ExitOk;
        }
        const Options o = parseCommandLine(args);
        command = o.command;
        installInterruptHandling();
        if (o.threads)
            setEntryThreadCount(o.threads);
        switch (o.command) {
        case Command::Create:
        case Command::Add:
        case Command::Update:
            return createCommand(o);
        case Command::Delete:
            return deleteCommand(o);
        case Command::Extract:
            return extractCommand(o);
        case Command::Test:
            return testCommand(o);
        case Command::List:
            return listCommand(o);
        case Command::None:
            break;
        }
        throw UsageError{QStringLiteral("no command given")};
    } catch (const UsageError& e) {
        err(e.message);
        fputs(shortUsage(e.command != Command::None ? e.command : command).toLocal8Bit().constData(), stderr);
        return ExitUsage;
    } catch (const Interrupted& stop) {
        err(stop.left.isEmpty() ? QStringLiteral("cancelled") : QStringLiteral("cancelled: ") + stop.left);
        return ExitInterrupted;
    } catch (const JOVException& e) {
        if (e.kind == JOVZIP_ERROR_CANCELLED) {
            err(QStringLiteral("cancelled"));
            return ExitInterrupted;
        }
        err(describeFailure(e, QString()));
        return ExitFailure;
    } catch (const std::exception& e) {
        err(printable(QString::fromUtf8(e.what())));
        return ExitFailure;
    }
}

// A listing or report that did not reach its file (a full disk, /dev/full) is a failure: a
// script that keeps the output must not take it for complete.
int flushOutput(int status)
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        const int reason = outputError() ? outputError() : errno;
        const QString why = reason ? QStringLiteral(": ") + QString::fromLocal8Bit(strerror(reason)) : QString();
        err(QStringLiteral("cannot write to standard output") + why);
        if (status == ExitOk)
            status = ExitFailure;
    }
    if ((fflush(stderr) != 0 || ferror(stderr)) && status == ExitOk)
        status = ExitFailure; // nowhere left to say so
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // With TZ unset the C library looks at /etc/localtime again for every local time it gives
    // (a stat each); naming the same file reads it once. A list of 500,000 entries: 2.8 s -> 0.9 s.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    const int status = flushOutput(run(QCoreApplication::arguments()));
    // Stopped by Ctrl-C: die of the signal, as the shell expects. Work that was done when it
    // came stands, with its own status.
    if (status == ExitInterrupted)
        endByInterrupt();
    return status;
}
