// create, add and update: the paths walked into a new archive, or into a loaded one that is
// then saved over the old.
//
// create writes its archive as the entries are made (JOVZipArchiveWriter), to a file or to
// standard output (create -); add and update change a loaded archive and save it, which writes
// only the new entries and a new directory when entries were only added (append in place).
#include "addtree.h"
#include "archive.h"
#include "commands.h"
#include "messages.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <memory>

namespace {

JOVZipEncryption encryptionOf(const QString& name)
{
    if (name == QLatin1String("aes192"))
        return zeAes192;
    if (name == QLatin1String("aes128"))
        return zeAes128;
    if (name == QLatin1String("zipcrypto"))
        return zeTraditional;
    // AES-256 unless told otherwise: a password is given to protect the content, and the
    // traditional cipher does not (zipcrypto stays at hand for unzip and the Windows shell).
    return zeAes256;
}

QString verbOf(Command c)
{
    return c == Command::Create ? QStringLiteral("create") : c == Command::Add ? QStringLiteral("add") : QStringLiteral("update");
}

// Nothing was chosen: said, and nothing written. Returns the exit status.
int nothingChosen(const Options& o, const TreeAdder& adder, const QString& shown)
{
    adder.warnDangling();
    if (adder.mode() == TreeAdder::Mode::Update && adder.unchanged() > 0 && !adder.hadProblems()) {
        if (!o.quiet())
            print(QStringLiteral("%1 is up to date: %2 unchanged\n").arg(shown, counted(adder.unchanged(), "entry", "entries")));
        return ExitOk;
    }
    const QString verb = verbOf(o.command);
    err(QStringLiteral("nothing to %1: no file or directory was chosen%2; %3 was not written")
            .arg(verb == QLatin1String("create") ? QStringLiteral("add") : verb,
                 o.include.isEmpty() && o.exclude.isEmpty() ? QString() : QStringLiteral(" (see --include and --exclude)"),
                 shown));
    return ExitFailure;
}

// add and update of an archive that exists: its entries changed in memory, then saved over it
// (saveToFile appends the new entries in place when entries were only added, and otherwise
// writes the archive anew beside it and renames it over the old).
int addAndSave(const Options& o, TreeAdder& adder, JOVZipFile& archive, const QString& archiveName, Progress& progress)
{
    if (!adder.choseAnything())
        return nothingChosen(o, adder, archiveName);
    adder.run(progress);
    saveArchive(archive, archiveName, progress);
    if (!o.quiet()) {
        QString line = QStringLiteral("%1: %2 added").arg(archiveName, counted(adder.added(), "entry", "entries"));
        if (adder.replaced())
            line += QStringLiteral(" (%1 of them in place of an entry of the same name)").arg(adder.replaced());
        line += QStringLiteral(", %1 of content").arg(humanSize(adder.bytesAdded()));
        if (adder.mode() == TreeAdder::Mode::Update)
            line += QStringLiteral(", %1 unchanged").arg(adder.unchanged());
        print(line + QStringLiteral("; %1 in all\n").arg(counted(archive.count(), "entry", "entries")));
    }
    return adder.hadProblems() ? ExitFailure : ExitOk;
}

// Why the writer could not write the archive, in the tool's words.
JOVException cannotWrite(const JOVException& e, const QString& shown)
{
    const QString why = e.kind == JOVZIP_ERROR_TARGET_READ_ONLY ? QStringLiteral("it is read-only")
                        : !e.reason.isEmpty()                  ? e.reason
                                                               : describeFailure(e, QString());
    return JOVException(e.kind, QStringLiteral("cannot write %1: %2").arg(shown, why), e.reason, e.code);
}

// A new archive, written as its entries are made (JOVZipArchiveWriter): to a file beside
// ARCHIVE that finish() renames into place, or to standard output. Nothing is held but the
// central records; a failure or Ctrl-C leaves no file (the writer's file has no name until then).
int writeNew(const Options& o, TreeAdder& adder, const QString& archiveName, ArchiveRoute route, const QString& password,
             Progress& progress)
{
    const bool toStdout = route == ArchiveRoute::StandardOutput;
    const QString shown = shownArchiveName(archiveName, o.command);
    if (!adder.choseAnything())
        return nothingChosen(o, adder, shown);
    std::unique_ptr<StandardOutput> out;
    std::unique_ptr<JOVZipArchiveWriter> writer;
    try {
        if (toStdout) {
            out = std::make_unique<StandardOutput>();
            writer = std::make_unique<JOVZipArchiveWriter>(out->device(), password);
        } else {
            writer = std::make_unique<JOVZipArchiveWriter>(archiveName, password);
        }
    } catch (const JOVException& e) {
        throw cannotWrite(e, shown);
    }
    JOVZipFile settings = writer->settings();
    if (!password.isEmpty())
        writer->setEncryption(encryptionOf(o.encryption));
    applyWriteSettings(settings, o.write);
    try {
        adder.run(*writer, progress);
        throwIfInterrupted();
        writer->finish();
    } catch (const JOVException& e) {
        if (!toStdout)
            throw; // the file was not written: what failed says itself
        // Bytes went out already: the reader on the other end has an archive cut short.
        throw JOVException(e.kind, QStringLiteral("%1; the archive on standard output is incomplete").arg(describeFailure(e, QString())),
                           e.reason, e.code);
    }
    progress.end();
    if (!o.quiet()) {
        const QString line = QStringLiteral("created %1: %2, %3 of content in %4%5\n")
                                 .arg(shown, counted(writer->count(), "entry", "entries"), humanSize(adder.bytesAdded()),
                                      humanSize(toStdout ? out->written() : QFileInfo(archiveName).size()),
                                      password.isEmpty() ? QString() : QStringLiteral(", encrypted"));
        if (toStdout)
            note(line); // standard output holds the archive
        else
            print(line);
    }
    return adder.hadProblems() ? ExitFailure : ExitOk;
}

} // namespace

int createCommand(const Options& o)
{
    const QString verb = verbOf(o.command);
    if (o.words.size() < 2)
        throw UsageError{QStringLiteral("%1 needs ARCHIVE and at least one PATH").arg(verb), o.command};
    const QString archiveName = o.words[0];
    const ArchiveRoute route = chooseRoute(archiveName, o.command);
    if (o.directoryGiven && !QFileInfo(o.directory).isDir())
        throw JOVException(QStringLiteral("-C %1: no such directory").arg(o.directory));
    const QString base = o.directoryGiven ? o.directory : QDir::currentPath();
    const bool loading = route == ArchiveRoute::LoadedFile;
    const TreeAdder::Mode mode = !loading                      ? TreeAdder::Mode::Create
                                 : o.command == Command::Update ? TreeAdder::Mode::Update
                                                                : TreeAdder::Mode::Add;
    const QString password = passwordForWriting(o);
    OpenedArchive opened;
    if (loading) {
        Options reading = o;
        reading.salvage = false;
        opened = openArchive(archiveName, reading, nullptr);
        if (!password.isEmpty()) {
            opened.archive.setPassword(password); // for the new content only
            opened.archive.setEncryption(encryptionOf(o.encryption));
        }
        applyWriteSettings(opened.archive, o.write);
    }

    Progress progress(o.progress);
    // What a stop leaves: an archive loaded is changed in memory and saved only once whole; a
    // new one has no name until the writer's finish().
    const QString shown = shownArchiveName(archiveName, o.command);
    const QString left = loading                                 ? QStringLiteral("%1 was left as it was").arg(archiveName)
                         : route == ArchiveRoute::StandardOutput ? QStringLiteral("the archive on standard output is incomplete")
                                                                 : QStringLiteral("%1 was not written").arg(archiveName);
    try {
        const SelfFile self = route == ArchiveRoute::StandardOutput ? selfFileOfStandardOutput() : selfFileByName(archiveName);
        TreeAdder adder(opened.archive, mode, base, o.include, o.exclude, o.write, self);
        adder.walk(o.words.mid(1));
        if (loading)
            return addAndSave(o, adder, opened.archive, archiveName, progress);
        return writeNew(o, adder, archiveName, route, password, progress);
    } catch (Interrupted& stop) {
        stop.left = left;
        throw;
    }
}
