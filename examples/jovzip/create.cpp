// create, add and update: the paths walked into a new archive, or into a loaded one that is
// then saved over the old (saveToFile writes a new file and renames it over the archive, so a
// failure or a kill leaves the old archive whole).
//
// add is a rewrite here; the scale issue's append in place will let it write only the new
// entries' bytes after the old ones (the place: the saveArchive call in addAndSave, on the
// route chooseRoute gives).
#include "addtree.h"
#include "archive.h"
#include "commands.h"
#include "messages.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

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

// The walks are done: adds what they chose, saves, and says what was done.
int addAndSave(const Options& o, TreeAdder& adder, JOVZipFile& archive, const QString& archiveName, bool loading,
               const QString& password, Progress& progress)
{
    const QString verb = verbOf(o.command);
    const TreeAdder::Mode mode = adder.mode();
    if (!adder.choseAnything()) {
        adder.warnDangling();
        if (mode == TreeAdder::Mode::Update && adder.unchanged() > 0 && !adder.hadProblems()) {
            if (!o.quiet())
                print(QStringLiteral("%1 is up to date: %2 unchanged\n").arg(archiveName, counted(adder.unchanged(), "entry", "entries")));
            return ExitOk;
        }
        err(QStringLiteral("nothing to %1: no file or directory was chosen%2; %3 was not written")
                .arg(verb == QLatin1String("create") ? QStringLiteral("add") : verb,
                     o.include.isEmpty() && o.exclude.isEmpty() ? QString() : QStringLiteral(" (see --include and --exclude)"),
                     archiveName));
        return ExitFailure;
    }
    adder.run(progress);
    saveArchive(archive, archiveName, progress);

    if (!o.quiet()) {
        const int added = adder.filesAdded() + adder.directoriesAdded();
        if (o.command == Command::Create || !loading) {
            qint64 content = 0;
            for (int i = 0; i < archive.count(); ++i)
                content += archive.items(i).uncompressedSize64();
            print(QStringLiteral("created %1: %2, %3 of content in %4%5\n")
                      .arg(archiveName, counted(archive.count(), "entry", "entries"), humanSize(content),
                           humanSize(QFileInfo(archiveName).size()), password.isEmpty() ? QString() : QStringLiteral(", encrypted")));
        } else {
            QString line = QStringLiteral("%1: %2 added").arg(archiveName, counted(added, "entry", "entries"));
            if (adder.replaced())
                line += QStringLiteral(" (%1 of them in place of an entry of the same name)").arg(adder.replaced());
            line += QStringLiteral(", %1 of content").arg(humanSize(adder.bytesAdded()));
            if (mode == TreeAdder::Mode::Update)
                line += QStringLiteral(", %1 unchanged").arg(adder.unchanged());
            print(line + QStringLiteral("; %1 in all\n").arg(counted(archive.count(), "entry", "entries")));
        }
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
    chooseRoute(archiveName, o.command);
    if (o.directoryGiven && !QFileInfo(o.directory).isDir())
        throw JOVException(QStringLiteral("-C %1: no such directory").arg(o.directory));
    const QString base = o.directoryGiven ? o.directory : QDir::currentPath();

    // add and update change an archive that exists, and make one that does not, as zip does.
    const bool loading = o.command != Command::Create && QFileInfo::exists(archiveName);
    const TreeAdder::Mode mode = !loading                      ? TreeAdder::Mode::Create
                                 : o.command == Command::Update ? TreeAdder::Mode::Update
                                                                : TreeAdder::Mode::Add;
    const QString password = passwordForWriting(o);
    OpenedArchive opened;
    if (loading) {
        Options reading = o;
        reading.salvage = false;
        opened = openArchive(archiveName, reading, nullptr);
        if (!password.isEmpty())
            opened.archive.setPassword(password); // for the new content only
    } else {
        opened.archive = createZipFileSPtr(password);
    }
    JOVZipFile& archive = opened.archive;
    if (!password.isEmpty())
        archive.setEncryption(encryptionOf(o.encryption));
    applyWriteSettings(archive, o.write);

    Progress progress(o.progress);
    // What a stop leaves: the walk and the additions happen in memory, and saveToFile renames
    // the new archive into place only once it is whole.
    const QString left = loading ? QStringLiteral("%1 was left as it was").arg(archiveName)
                                 : QStringLiteral("%1 was not written").arg(archiveName);
    try {
        TreeAdder adder(archive, mode, base, o.include, o.exclude, o.write, QFileInfo(archiveName).absoluteFilePath());
        for (const QString& path : o.words.mid(1))
            adder.walk(path);
        return addAndSave(o, adder, archive, archiveName, loading, password, progress);
    } catch (Interrupted& stop) {
        stop.left = left;
        throw;
    }
}
