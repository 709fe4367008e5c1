/*
 * Turns a failure kind and its details into a thrown JOVException whose text comes from the
 * catalogue. The device forms first find a reason, which for a failed write may mean flushing the
 * file, and then pass it to raiseWithReason. Open failures build the exception themselves, because
 * they order the details differently and choose the code.
 */
#include "zipraise.h"
#include <QtCore/QIODevice>
#include <cstring>

namespace jovzip {

namespace {

// The comparison goes through QIODevice::tr, so it also matches when Qt's texts are translated.
bool saysNothing(const QString& errorString)
{
    // QIODevice's own answer when no error string was ever set.
    return errorString.isEmpty() || errorString == QIODevice::tr("Unknown error");
}

// Whether the kind's text has a place for one more detail after the given ones: the reason.
bool hasReasonPlaceholder(JOVZipErrorKind kind, int arguments)
{
    const char* text = errorText(kind);
    if (static_cast<int>(kind) < JOVZIP_MSG_COUNT || !text)
        return false;
    // With one argument given the search is for "%2"; a text that stops at "%1" yields false and
    // the reason stays out of the message.
    const QByteArray placeholder = '%' + QByteArray::number(arguments + 1);
    return std::strstr(text, placeholder.constData()) != nullptr;
}

} // namespace

void raiseError(JOVZipErrorKind kind, const QStringList& arguments)
{
    throw JOVException(kind, errorMessage(kind, arguments));
}

void raiseWithReason(JOVZipErrorKind kind, const QString& reason, const QStringList& arguments)
{
    QStringList filled = arguments;
    if (hasReasonPlaceholder(kind, arguments.size()))
        filled << reason;
    throw JOVException(kind, errorMessage(kind, filled), reason);
}

void raiseInvalidArgument(const char* operation)
{
    raiseError(JOVZIP_ERROR_INVALID_ARGUMENT, {QString::fromLatin1(operation)});
}

// Here the reason comes before the file name, while raiseWithReason would append it last.
void raiseOpenFailure(const QFileDevice& file, const QString& fileName, bool withCode)
{
    const QString reason = file.errorString();
    throw JOVException(JOVZIP_ERROR_OPEN_FAILED, errorMessage(JOVZIP_ERROR_OPEN_FAILED, {reason, fileName}), reason,
                       withCode ? static_cast<int>(file.error()) : -1);
}

void raiseOpenFailure(const QString& reason, const QString& fileName)
{
    throw JOVException(JOVZIP_ERROR_OPEN_FAILED, errorMessage(JOVZIP_ERROR_OPEN_FAILED, {reason, fileName}), reason,
                       static_cast<int>(QFileDevice::OpenError));
}

void raiseWriteFailure(JOVZipErrorKind kind, QIODevice* device, const QStringList& arguments)
{
    raiseWithReason(kind, writeFailureReason(device), arguments);
}

void raiseReadFailure(JOVZipErrorKind kind, QIODevice* device, const QStringList& arguments)
{
    raiseWithReason(kind, readFailureReason(device), arguments);
}

// The device's own words win, then a file's answer after a flush, then the library's text. A
// device that is no QFileDevice, such as a QBuffer, skips the flush.
QString writeFailureReason(QIODevice* device)
{
    if (!device)
        return reasonText(Reason::NoDevice);
    QString reason = device->errorString();
    if (!saysNothing(reason))
        return reason;
    if (auto* file = qobject_cast<QFileDevice*>(device)) {
        // What was left in the file's buffer is written again, and this time the system's
        // answer is kept (EFBIG, ENOSPC, EIO ...).
        file->flush();
        // Read again because the flush may have set a new error string.
        reason = file->errorString();
        if (!saysNothing(reason))
            return reason;
    }
    return reasonText(Reason::ShortWrite);
}

QString readFailureReason(QIODevice* device)
{
    if (!device)
        return reasonText(Reason::NoDevice);
    const QString reason = device->errorString();
    return saysNothing(reason) ? reasonText(Reason::NoReason) : reason;
}

// The text is copied into the QString at once, since strerror may reuse its buffer on a later
// call.
QString errnoReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace jovzip
