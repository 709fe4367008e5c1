#pragma once
// What the file-system tests share: archives with symbolic link entries, snapshots of a tree
// (every name, hidden temporaries included), and work done in a forked child, optionally under
// a file-size limit that stands in for a full disk.
#include "testsupport.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <functional>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fssupport {

inline CJOVZipFileEntry* object(JOVZipFileEntry& e)
{
    return static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(e));
}

inline void addFile(JOVZipFile& z, const QString& name, const QByteArray& content)
{
    JOVZipFileEntry e = z.add(name);
    e->setData(content);
}

// A symbolic link entry as Info-ZIP's zip -y writes one: host 3, mode 0120777, the text as content.
inline void addLink(JOVZipFile& z, const QString& name, const QByteArray& target)
{
    JOVZipFileEntry e = z.add(name);
    e->setData(target);
    object(e)->recordFileMetadata(0120777, 1600000000);
}

#ifdef Q_OS_UNIX
inline QByteArray linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, int(n));
}

inline quint32 modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint32(st.st_mode) : 0;
}

inline qint64 mtimeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtime) : -1;
}
#endif

// Every name below root, sorted, each with what it is: "d name", "f name: content" (the first
// 64 bytes), "l name -> text". Links are listed, never followed.
inline QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
#ifdef Q_OS_UNIX
            out << QStringLiteral("l %1 -> %2").arg(rel, QString::fromLocal8Bit(linkText(path)));
#else
            out << QStringLiteral("l %1").arg(rel);
#endif
        } else if (info.isDir()) {
            out << QStringLiteral("d %1").arg(rel);
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out << QStringLiteral("f %1: %2").arg(rel, QString::fromLatin1(f.read(64).toHex()));
        }
    }
    out.sort();
    return out;
}

#ifdef Q_OS_UNIX
// One item of a tree with metadata: 'f' a file, 'd' a directory, 'l' a symbolic link (content is
// its text; mode unused).
struct MetaItem {
    QString path;
    char kind;
    quint32 mode;
    qint64 mtime;
    QByteArray content;
};

// Makes the items below root in order, then gives them their modes and times, deepest first, so
// that no later write changes a directory's time.
inline void makeMetaTree(const QString& root, const QList<MetaItem>& items)
{
    QDir().mkpath(root);
    for (const MetaItem& i : items) {
        const QString path = root + QLatin1Char('/') + i.path;
        const QByteArray p = QFile::encodeName(path);
        if (i.kind == 'd')
            QDir().mkpath(path);
        else if (i.kind == 'l')
            EXPECT_EQ(::symlink(i.content.constData(), p.constData()), 0);
        else
            testsupport::writeFile(path, i.content);
    }
    QList<MetaItem> ordered = items;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MetaItem& a, const MetaItem& b) { return a.path.count('/') > b.path.count('/'); });
    for (const MetaItem& i : ordered) {
        const QByteArray p = QFile::encodeName(root + QLatin1Char('/') + i.path);
        if (i.kind != 'l')
            EXPECT_EQ(::chmod(p.constData(), i.mode), 0);
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(i.mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        EXPECT_EQ(::utimensat(AT_FDCWD, p.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
}

// Every name below root with its kind, permission bits (not for links), modification time and
// content (the first 32 bytes, or a link's text): "path f 0644 1600000011 <hex>".
inline QStringList describeTree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QString rel = QDir(root).relativeFilePath(path);
        QString line;
        if (S_ISLNK(st.st_mode)) {
            line = QStringLiteral("%1 l %2 -> %3").arg(rel).arg(qint64(st.st_mtime)).arg(QString::fromLocal8Bit(linkText(path)));
        } else {
            QByteArray head;
            if (S_ISREG(st.st_mode)) {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                head = f.read(32).toHex();
            }
            line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(rel, QLatin1String(S_ISDIR(st.st_mode) ? "d" : "f"))
                       .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                       .arg(qint64(st.st_mtime))
                       .arg(QString::fromLatin1(head));
        }
        out << line;
    }
    out.sort();
    return out;
}

// The tree the metadata round trips use: modes 0755, 0600, 0644, 0750, 0640, 0700, odd seconds
// (which the MS-DOS time cannot hold), and a link to a file beside it.
constexpr qint64 MetaT0 = 1600000001;
inline QList<MetaItem> metadataTree(bool withLink)
{
    QList<MetaItem> items{
        {QStringLiteral("run.sh"), 'f', 0755, MetaT0 + 10, "#!/bin/sh\necho hi\n"},
        {QStringLiteral("private.txt"), 'f', 0600, MetaT0 + 20, "private\n"},
        {QStringLiteral("public.txt"), 'f', 0644, MetaT0 + 30, "public\n"},
        {QStringLiteral("sub"), 'd', 0750, MetaT0 + 40, QByteArray()},
        {QStringLiteral("sub/inner.txt"), 'f', 0640, MetaT0 + 50, "inner\n"},
        {QStringLiteral("empty"), 'd', 0700, MetaT0 + 60, QByteArray()},
    };
    if (withLink)
        items << MetaItem{QStringLiteral("link.sh"), 'l', 0777, MetaT0 + 70, "run.sh"};
    return items;
}
#endif

// What a forked child's work came to.
struct ChildOutcome {
    bool finished = false; // exited normally, not killed
    bool raised = false;
    int kind = testsupport::NothingRaised;
    QString reason;
    QString message;
    QString note; // what the work returned, when it did not raise
};

inline void PrintTo(const ChildOutcome& o, std::ostream* os)
{
    *os << (o.raised ? "raised kind " + std::to_string(o.kind) + ": " + o.message.toStdString() : "returned " + o.note.toStdString());
}

#ifdef Q_OS_UNIX
// Runs work in a forked child, with at most fileSizeLimit bytes per file written (0: no limit)
// and SIGXFSZ ignored, so a write past the limit fails with EFBIG ("File too large") as a write
// to a full disk fails with ENOSPC.
inline ChildOutcome inChild(const std::function<QString()>& work, qint64 fileSizeLimit = 0)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return ChildOutcome();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        if (fileSizeLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t(fileSizeLimit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        QByteArray report;
        try {
            report = "ok\n" + work().toUtf8();
        } catch (const JOVException& e) {
            report = "raised\n" + QByteArray::number(e.kind) + '\n' + e.reason.toUtf8() + '\n' + e.message.toUtf8();
        } catch (...) {
            report = "raised\n-1\n\nnot a JOVException";
        }
        const char* p = report.constData();
        qint64 left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, int(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildOutcome out;
    out.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const QList<QByteArray> lines = report.split('\n');
    if (lines.value(0) == "ok") {
        out.note = QString::fromUtf8(report.mid(3));
    } else if (lines.value(0) == "raised") {
        out.raised = true;
        out.kind = lines.value(1).toInt();
        out.reason = QString::fromUtf8(lines.value(2));
        out.message = QString::fromUtf8(lines.mid(3).join('\n'));
    }
    return out;
}
#endif

} // namespace fssupport
