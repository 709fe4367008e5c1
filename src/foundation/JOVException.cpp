#include <jovzip/JOVException.h>

// The text travels in message; what() makes its UTF-8 form when asked (and again when the
// message changed since), so the fields stay the copyable values callers use.
JOVException::JOVException() : std::exception() {}

JOVException::JOVException(const QString& message, int code) : std::exception(), message(message), code(code) {}

JOVException::JOVException(JOVZipErrorKind kind, const QString& message, const QString& reason, int code)
    : std::exception(), message(message), code(code), kind(kind), reason(reason)
{
}

// The fields are copied by hand here and in operator=, so a field added to the class must be added
// to both.
JOVException::JOVException(const JOVException& other)
    : std::exception(other), message(other.message), code(other.code), kind(other.kind), reason(other.reason)
{
}

JOVException& JOVException::operator=(const JOVException& other)
{
    std::exception::operator=(other);
    message = other.message;
    code = other.code;
    kind = other.kind;
    reason = other.reason;
    return *this;
}

JOVException::~JOVException() = default;

const char* JOVException::what() const noexcept
{
    try {
        if (m_what.isNull() || m_whatOf != message) {
            m_whatOf = message;
            m_what = message.toUtf8();
            if (m_what.isNull())
                m_what = QByteArray(""); // never null: an empty message is ""
        }
        return m_what.constData();
    } catch (...) {
        return "JOVException";
    }
}

void zipFileError(const QString& message)
{
    // Thrown through the two-argument constructor, so no kind or reason is passed.
    throw JOVException(message, -1);
}
