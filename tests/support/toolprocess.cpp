/*
 * Sets environment, directory and redirections before start, as QProcess applies them only then,
 * and blocks until the program ends; a failed start or a timeout returns early, with a message in
 * err and exitCode untouched.
 */
#include "toolprocess.h"
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

namespace testsupport {

ProcessResult runProcess(const QString& program, const QStringList& arguments, const ProcessOptions& options)
{
    ProcessResult result;
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : options.environment) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
        const int equals = setting.indexOf(QLatin1Char('='));
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }
    p.setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        p.setWorkingDirectory(options.workingDirectory);
    if (!options.standardOutputFile.isEmpty())
        p.setStandardOutputFile(options.standardOutputFile);
    if (!options.standardInputFile.isEmpty())
        p.setStandardInputFile(options.standardInputFile);
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        result.err = "failed to start " + program.toUtf8();
        return result;
    }
    // Without this a program that reads standard input would wait for data until the time limit.
    if (options.standardInputFile.isEmpty())
        p.closeWriteChannel();
    if (!p.waitForFinished(options.timeoutMs)) {
        p.kill();
        // kill() only requests the end; this waits for it before p is destroyed.
        p.waitForFinished();
        result.timedOut = true;
        result.err = "timed out";
        return result;
    }
    // exitCode() means nothing after a crash, so that gives -1.
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (options.standardOutputFile.isEmpty())
        result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

} // namespace testsupport
