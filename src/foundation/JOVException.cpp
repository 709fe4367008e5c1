/*
 * Carries a failure's text, code, kind and reason from where it is found to whoever catches it. A
 * constructor that is not given one of these leaves it to the class's own default.
 */
#include <jovzip/JOVException.h>

// The std::exception part stays empty: what() is the base's, the text travels in message.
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

void zipFileError(const QString& message)
{
    // Thrown through the two-argument constructor, so no kind or reason is passed.
    throw JOVException(message, -1);
}
