// Only JOVException leaves the library: std::bad_alloc and other standard exceptions thrown
// below it (here by a caller's device, standing in for Qt or a library) come out as kinds of the
// catalogue, through the handles and the bare interfaces alike; what a caller's own callback
// throws comes out as it was thrown.
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <new>
#include <stdexcept>

namespace {

// A device that throws from its reads or its writes, as code below the library may.
class ThrowingDevice : public QIODevice {
public:
    enum class What { BadAlloc, Runtime };
    ThrowingDevice(What what, QIODevice::OpenMode mode) : m_what(what) { open(mode | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return 100000; }

protected:
    qint64 readData(char*, qint64) override { throwIt(); }
    qint64 writeData(const char*, qint64) override { throwIt(); }

private:
    [[noreturn]] void throwIt()
    {
        if (m_what == What::BadAlloc)
            throw std::bad_alloc();
        throw std::runtime_error("the device broke");
    }
    What m_what;
};

struct Row {
    const char* name;
    ThrowingDevice::What what;
    int kind;
};

class Boundary : public testing::TestWithParam<Row> {};

TEST_P(Boundary, ExceptionsFromBelowBecomeKinds)
{
    const Row row = GetParam();
    // Reading content from the device.
    JOVZipFile zip = createZipFileSPtr(QString());
    ThrowingDevice source(row.what, QIODevice::ReadOnly);
    const testsupport::Outcome added = testsupport::outcomeOf([&] { zip.addFromStream(QStringLiteral("a"), &source); });
    EXPECT_EQ(added.kind, row.kind) << testsupport::describe(added);
    // Writing content into it, through the bare interface.
    QByteArray content("content");
    zip.add(QStringLiteral("b")).setData(content);
    ThrowingDevice target(row.what, QIODevice::WriteOnly);
    IJOVZipFile* bare = zip;
    const testsupport::Outcome extracted =
        testsupport::outcomeOf([&] { bare->extractToStream(QStringLiteral("b"), &target); });
    EXPECT_EQ(extracted.kind, row.kind) << testsupport::describe(extracted);
    // Saving the archive into it.
    const testsupport::Outcome saved = testsupport::outcomeOf([&] { zip.saveToStream(&target); });
    EXPECT_EQ(saved.kind, row.kind) << testsupport::describe(saved);
    if (row.what == ThrowingDevice::What::Runtime)
        EXPECT_TRUE(saved.message.contains(QStringLiteral("the device broke"))) << saved.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Boundary,
                         testing::Values(Row{"BadAlloc", ThrowingDevice::What::BadAlloc, JOVZIP_ERROR_OUT_OF_MEMORY},
                                         Row{"Runtime", ThrowingDevice::What::Runtime, JOVZIP_ERROR_INTERNAL}),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

struct CallerOwn : std::runtime_error {
    CallerOwn() : std::runtime_error("the caller's own") {}
};

// The caller's callback throws a standard exception of its own: it comes back as it was thrown,
// not as a kind of the library's.
TEST(BoundaryCallbacks, ACallbacksOwnExceptionComesBackUnchanged)
{
    JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
    QByteArray content("protected");
    zip.add(QStringLiteral("e")).setData(content);
    JOVZipFile loaded = testsupport::loadedFromBytes(testsupport::savedBytes(zip), QString());
    loaded.setPasswordCallback([](const QString&, int, QString*) -> bool { throw CallerOwn(); });
    QByteArray out;
    EXPECT_THROW(loaded.extractToString(QStringLiteral("e"), &out), CallerOwn);

    JOVZipFile old = testsupport::loadedFromBytes(testsupport::savedBytes(zip), QString());
    struct Throwing : IJOVZipGetPassWordEvent {
        KResult QueryInterface(const GUID&, void**) override { return K_E_NOINTERFACE; }
        unsigned long AddRef() override { return 1; }
        unsigned long Release() override { return 1; }
        void getPasswordEvent(IJOVZipFileEntry*, QString*) override { throw CallerOwn(); }
    } callback;
    JOVZipGetPassWordEvent handle(&callback);
    old.setOnGetPassword(handle);
    EXPECT_THROW(old.extractToString(QStringLiteral("e"), &out), CallerOwn);
}

} // namespace
