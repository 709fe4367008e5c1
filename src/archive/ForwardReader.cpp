#include "ForwardReader.h"
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/Zip64ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include "../format/ZipRecords.h"
#include "../crypto/ZipCryptoPassword.h"
#include "../pipeline/DecipherChoice.h"
#include "../pipeline/ZipCryptoDecipher.h"
#include "../pipeline/EntryDecoder.h"
#include "../pipeline/PipelineChunk.h"
#include "../staging/StagingDevice.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>
#include <cstring>
#include <vector>

namespace jovzip {

namespace {

constexpr quint32 DigitalSignatureSignature = 0x05054b50;
constexpr qint64 Unbounded = qint64(1) << 62; // the size a streamed entry's bytes show until their end is found

const char* const FieldWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "the name"),
    QT_TRANSLATE_NOOP("JOVZip", "the compression method"),
    QT_TRANSLATE_NOOP("JOVZip", "the compressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "the uncompressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "the CRC-32"),
    QT_TRANSLATE_NOOP("JOVZip", "where the local header stands"),
};
const char* const NoDescriptorText =
    QT_TRANSLATE_NOOP("JOVZip", "no data descriptor follows its data with the sizes read");
const char* const ExtraRecordsText =
    QT_TRANSLATE_NOOP("JOVZip", "the central directory lists %1 entries, %2 were read");
const char* const BetweenText = QT_TRANSLATE_NOOP("JOVZip", "no record signature at %1, after the entries read");

// The device read once, front to back, with bytes given back (read past the end of an entry's
// data) read again first.
class ForwardSource {
public:
    explicit ForwardSource(QIODevice* device) : m_device(device) {}

    // Up to length bytes; fewer only at the end; -1 when the device fails.
    qint64 read(char* data, qint64 length)
    {
        qint64 done = 0;
        while (done < length && m_backAt < m_back.size()) {
            const qint64 n = qMin<qint64>(length - done, m_back.size() - m_backAt);
            memcpy(data + done, m_back.constData() + m_backAt, size_t(n));
            m_backAt += int(n);
            done += n;
        }
        if (m_backAt == m_back.size() && m_backAt > 0) {
            m_back.clear();
            m_backAt = 0;
        }
        while (done < length) {
            const qint64 got = m_device->read(data + done, length - done);
            if (got < 0) {
                if (done == 0)
                    return -1;
                break;
            }
            if (got == 0) {
                // A socket or process gives nothing until it has more; a file or pipe at its end.
                if (!m_device->waitForReadyRead(30000))
                    break;
                continue;
            }
            done += got;
        }
        m_consumed += done;
        return done;
    }
    void unread(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        m_back = bytes + m_back.mid(m_backAt);
        m_backAt = 0;
        m_consumed -= bytes.size();
    }
    bool take(qint64 length, QByteArray* out)
    {
        out->resize(int(length));
        return length == 0 || read(out->data(), length) == length;
    }
    // Passes over length bytes; false when the device ends first.
    bool skip(qint64 length)
    {
        char buffer[65536];
        while (length > 0) {
            const qint64 got = read(buffer, qMin<qint64>(length, sizeof buffer));
            if (got <= 0)
                return false;
            length -= got;
        }
        return true;
    }
    qint64 consumed() const { return m_consumed; }
    QIODevice* device() const { return m_device; }

private:
    QIODevice* m_device;
    QByteArray m_back;
    int m_backAt = 0;
    qint64 m_consumed = 0;
};

// One entry's stored bytes as the decode stages read them: from the source as they come, each
// byte kept (memory, then the spill file) so that a reading may start over.
class ForwardWindow : public QIODevice {
public:
    ForwardWindow(ForwardSource& source, qint64 length, const QString& name, std::shared_ptr<SpillArena> spill)
        : m_source(source), m_length(length), m_name(name), m_spill(std::move(spill))
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length >= 0 ? m_length : Unbounded; }
    bool seek(qint64 pos) override
    {
        // Bytes not kept can be read only once, in order.
        if (!m_keep && pos != m_kept)
            return false;
        return pos <= m_kept && QIODevice::seek(pos);
    }
    // Stored bytes that are read once, in order (stored content without a cipher): nothing kept.
    void keepNothing() { m_keep = false; }
    bool open(OpenMode mode) override { return QIODevice::open(mode | QIODevice::Unbuffered); }

    qint64 kept() const { return m_kept; }
    // The stored bytes end at length: what was read past it goes back to the source.
    bool endAt(qint64 length)
    {
        if (length > m_kept)
            return false;
        if (m_kept > length) {
            QByteArray back(int(m_kept - length), Qt::Uninitialized);
            if (!m_spool->seek(length) || readFully(m_spool.get(), back.data(), back.size()) != back.size())
                return false;
            m_source.unread(back);
            m_kept = length;
        }
        m_length = length;
        return true;
    }
    // Reads more (up to n bytes) past what is kept, for the descriptor's sake.
    void readAhead(qint64 n)
    {
        QByteArray more(int(n), Qt::Uninitialized);
        const qint64 got = m_source.read(more.data(), n);
        if (got > 0)
            keep(more.constData(), got);
    }
    QByteArray keptBytes(qint64 at, qint64 n)
    {
        QByteArray out(int(qMax<qint64>(0, qMin(n, m_kept - at))), Qt::Uninitialized);
        if (out.isEmpty() || !m_spool->seek(at) || readFully(m_spool.get(), out.data(), out.size()) != out.size())
            return QByteArray();
        return out;
    }
    // Everything of a known length read (and kept); false when the source ends first.
    bool readAll()
    {
        char buffer[65536];
        while (m_kept < m_length) {
            const qint64 got = m_source.read(buffer, qMin<qint64>(sizeof buffer, m_length - m_kept));
            if (got <= 0)
                return false;
            keep(buffer, got);
        }
        return true;
    }
    // Passes over what was not read of a known length, without keeping it.
    bool skipRest() { return m_length < 0 || m_source.skip(m_length - m_kept); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 limit = m_length >= 0 ? qMin(maxSize, m_length - at) : maxSize;
        if (limit <= 0)
            return 0;
        if (at < m_kept) {
            if (!m_spool || !m_spool->seek(at))
                return -1;
            return readFully(m_spool.get(), data, qMin(limit, m_kept - at));
        }
        const qint64 got = m_source.read(data, limit);
        if (got < 0) {
            setErrorString(m_source.device()->errorString());
            return -1;
        }
        if (got > 0 && !keep(data, got))
            return -1;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool keep(const char* data, qint64 n)
    {
        if (!m_keep) {
            m_kept += n;
            return true;
        }
        if (!m_spool) {
            StagingDevice staging(m_name, m_length >= 0 ? m_length : StagingThreshold + 1, QString(), true,
                                  StagingThreshold, m_spill);
            m_spool.reset(staging.device);
            if (!m_spool || (!m_spool->isOpen() && !m_spool->open(QIODevice::ReadWrite))) {
                setErrorString(m_spool ? m_spool->errorString() : reasonText(Reason::NoDevice));
                m_spool.reset();
                return false;
            }
        }
        if (!m_spool->seek(m_kept) || !writeFully(m_spool.get(), data, n)) {
            setErrorString(m_spool->errorString());
            return false;
        }
        m_kept += n;
        return true;
    }

    ForwardSource& m_source;
    qint64 m_length;
    QString m_name;
    std::shared_ptr<SpillArena> m_spill;
    std::unique_ptr<QIODevice> m_spool;
    qint64 m_kept = 0;
    bool m_keep = true;
};

// What was read of an entry, for the central directory's check.
struct ReadEntry {
    QByteArray name;
    qint64 offset;
    quint32 crc;
    quint64 compressed;
    quint64 uncompressed;
    quint16 method;
};

JOVException failureNaming(const JOVException& e, const QString& name)
{
    JOVException named(e);
    named.message = messageNamingEntry(name, e.message);
    return named;
}

template <typename F>
void appendFailure(QList<JOVException>* failures, const QString& name, F&& raise)
{
    try {
        raise();
    } catch (const JOVException& e) {
        if (failures)
            failures->append(name.isEmpty() ? e : failureNaming(e, name));
    }
}

bool streamEnds(const DecodeFacts& facts)
{
    switch (facts.decoding) {
    case Decoding::Stored:
    case Decoding::LzmaBlocks:
        return false;
    case Decoding::ZipLzma:
        return (facts.flags & GeneralFlag::LzmaEndMarker) != 0;
    case Decoding::Deflate:
    case Decoding::Deflate64:
    case Decoding::Bzip2:
    case Decoding::Zstd:
    case Decoding::Xz:
        break;
    }
    return true; // every other method's stream says where it ends
}

// The descriptor that follows a streamed entry's data: the data's length (the first place from
// earliest on where a descriptor of these values stands) and its own length; false when none.
bool findDescriptor(ForwardWindow& window, qint64 earliest, quint32 crc, bool crcMayBeZero, qint64 decoded,
                    qint64* dataLength, int* descriptorLength, DataDescriptor* found)
{
    window.readAhead(Zip64DataDescriptorSize);
    const qint64 from = qMax<qint64>(0, earliest);
    const QByteArray tail = window.keptBytes(from, window.kept() - from);
    const auto* p = reinterpret_cast<const unsigned char*>(tail.constData());
    for (qint64 k = 0; k + 12 <= tail.size(); ++k) {
        const qint64 length = from + k;
        for (const int form : {0, 1, 2, 3}) {
            const bool signature = form == 0 || form == 2;
            const bool zip64 = form >= 2;
            const int size = (zip64 ? 20 : 12) + (signature ? 4 : 0);
            if (k + size > tail.size() || (signature && get32(p + k) != DataDescriptorSignature))
                continue;
            const unsigned char* values = p + k + (signature ? 4 : 0);
            const DataDescriptor d = zip64 ? DataDescriptor::parse64(values) : DataDescriptor::parse(values);
            if (d.compressedSize == quint64(length) && d.uncompressedSize == quint64(decoded) &&
                (d.crc32 == crc || (crcMayBeZero && d.crc32 == 0))) {
                *dataLength = length;
                *descriptorLength = size;
                *found = d;
                return true;
            }
        }
    }
    return false;
}

// After an entry whose sizes its header holds (flag bit 3): its descriptor, with or without
// signature, 4- or 8-byte sizes, taken when it is the entry's; the values it gives.
bool takeDescriptor(ForwardSource& source, const LocalHeader& local, bool zip64First, DataDescriptor* values)
{
    QByteArray d;
    d.resize(Zip64DataDescriptorSize);
    const qint64 got = source.read(d.data(), Zip64DataDescriptorSize);
    d.resize(int(qMax<qint64>(0, got)));
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData());
    for (const bool zip64 : {zip64First, !zip64First})
        for (const bool signature : {true, false}) {
            const int size = (zip64 ? 20 : 12) + (signature ? 4 : 0);
            if (d.size() < size || (signature && get32(p) != DataDescriptorSignature))
                continue;
            const unsigned char* v = p + (signature ? 4 : 0);
            const DataDescriptor values64 = zip64 ? DataDescriptor::parse64(v) : DataDescriptor::parse(v);
            if (values64.compressedSize != local.compressedSize)
                continue;
            *values = values64;
            source.unread(d.mid(size));
            return true;
        }
    source.unread(d);
    return false;
}

// The first decoding of a streamed AES entry only finds where its data ends: the code after it
// is checked by the second, over the bytes kept, once its length is known.
class WithoutTrailer : public Decipher {
public:
    explicit WithoutTrailer(std::unique_ptr<Decipher> inner) : m_inner(std::move(inner)) {}
    int headerLength() const override { return m_inner->headerLength(); }
    bool begin(const char* header, bool again) override { return m_inner->begin(header, again); }
    bool decrypt(char* data, qint64 length) override { return m_inner->decrypt(data, length); }
    QString errorString() const override { return m_inner->errorString(); }

private:
    std::unique_ptr<Decipher> m_inner;
};

// A streamed entry's data decoded once to its end, the descriptor found right after it: its
// values (the compressed size the data's length) and its own length. The window keeps the
// data and gives back what followed it. Raises for what cannot be read, or no descriptor.
void decodeToEnd(CJOVZipFileEntry* entry, ForwardWindow& window, CJOVZipFile* settings, DataDescriptor* values,
                 int* descriptorLength)
{
    DecodeFacts facts = entry->contentFacts(); // raises for a method or encryption that cannot be read
    if (!streamEnds(facts))
        raiseError(JOVZIP_ERROR_SIZES_NOT_FOUND, {displayName(entry->name())});
    const long check = facts.check;
    facts.uncompressedSize = Unbounded;
    facts.crcRecorded = false;
    DecodeScratch scratch;
    DecoderOptions options;
    options.wholeAllowed = false;
    AesExtraField aes;
    const bool isAes = entry->readableAes(&aes);
    // The ciphers to try: one, or, under the traditional cipher, each keying of the password
    // that passes the header (the descriptor's CRC-32 tells the right one).
    std::vector<std::function<std::unique_ptr<Decipher>()>> ciphers;
    if (!entry->isEncrypted()) {
        ciphers.push_back([] { return std::unique_ptr<Decipher>(); });
    } else {
        const QString password = settings->passwordFor(entry);
        if (password.isEmpty())
            raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
        if (isAes) {
            ciphers.push_back([&, password] {
                std::unique_ptr<Decipher> d =
                    chooseDecipher(facts, &window, &aes, password, entry->name(), scratch, options);
                return std::unique_ptr<Decipher>(new WithoutTrailer(std::move(d)));
            });
        } else {
            unsigned char header[ZipCryptoHeaderSize];
            if (!window.seek(0) || readFully(&window, reinterpret_cast<char*>(header), ZipCryptoHeaderSize) != ZipCryptoHeaderSize)
                raiseError(JOVZIP_ERROR_DATA_DAMAGED, {displayName(entry->name()), reasonText(Reason::DataEndsEarly)});
            for (const QByteArray& key : zipCryptoReadKeys(password)) {
                ZipCryptoDecryptor engine;
                if (engine.verifyHeaderWithKey(header, key, check))
                    ciphers.push_back([key, check] { return std::unique_ptr<Decipher>(new ZipCryptoDecipher(key, check)); });
            }
            if (ciphers.empty())
                raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
        }
    }
    std::exception_ptr failure;
    for (const auto& cipher : ciphers) {
        try {
            EntryDecoder decoder(facts, &window, cipher(), scratch, options);
            DecodedPiece piece;
            while (decoder.next(&piece) == EntryDecoder::Status::Piece) {
            }
            if (!decoder.decodedToEnd())
                raiseDecodeFailure(decoder, entry->name(), &window);
            // The data ended within the last piece read; AES's code follows it.
            const qint64 earliest = window.kept() - PipelineChunk - 64;
            qint64 length = 0;
            if (!findDescriptor(window, earliest, decoder.crc(), isAes, decoder.total(), &length, descriptorLength,
                                values))
                raiseError(JOVZIP_ERROR_DATA_DAMAGED, {displayName(entry->name()), getJOVi18nStr(NoDescriptorText)});
            window.endAt(length);
            return;
        } catch (const JOVException&) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

class Walk {
public:
    using Action = std::function<bool(int, CJOVZipFileEntry*, bool)>;
    Walk(QIODevice* device, CJOVZipFile* settings, QList<JOVException>* failures)
        : m_source(device), m_settings(settings), m_failures(failures)
    {
    }

    int run(const Action& action)
    {
        bool first = true;
        for (;;) {
            QByteArray signature;
            if (!m_source.take(4, &signature)) {
                appendFailure(m_failures, QString(), [] { raiseError(JOVZIP_ERROR_ARCHIVE_TRUNCATED); });
                break;
            }
            const quint32 s = get32(reinterpret_cast<const unsigned char*>(signature.constData()));
            if (s == LocalHeaderSignature) {
                first = false;
                if (!entry(action))
                    break;
                continue;
            }
            m_source.unread(signature);
            if (s == CentralHeaderSignature || s == EndRecordSignature || s == Zip64EndRecordSignature ||
                s == DigitalSignatureSignature) {
                checkDirectory();
                break;
            }
            if (first && skipToFirstEntry()) {
                first = false;
                continue;
            }
            const qint64 at = m_source.consumed();
            appendFailure(m_failures, QString(), [at, first] {
                raiseError(first ? JOVZIP_ERROR_ILLEGAL_FORMAT : JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED,
                           {getJOVi18nStr(BetweenText).arg(at)});
            });
            break;
        }
        return m_counted;
    }

private:
    // Leading bytes (a custom header block, a stub): passed over to the first local header.
    bool skipToFirstEntry()
    {
        char byte;
        quint32 window = 0;
        qint64 seen = 0;
        while (m_source.read(&byte, 1) == 1) {
            window = (window >> 8) | (quint32(uchar(byte)) << 24);
            if (++seen >= 4 && window == LocalHeaderSignature) {
                QByteArray sig(4, Qt::Uninitialized);
                put32(reinterpret_cast<unsigned char*>(sig.data()), LocalHeaderSignature);
                m_source.unread(sig);
                return true;
            }
        }
        return false;
    }

    // One entry, its signature taken. False when the walk cannot go past it.
    bool entry(const Action& action)
    {
        const qint64 offset = m_source.consumed() - 4;
        QByteArray image;
        QByteArray name;
        QByteArray extra;
        if (!m_source.take(LocalImageSize, &image)) {
            appendFailure(m_failures, QString(), [offset] { raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {QString::number(offset)}); });
            return false;
        }
        const LocalHeader header = LocalHeader::parse(reinterpret_cast<const unsigned char*>(image.constData()));
        if (!m_source.take(header.nameLength, &name) || !m_source.take(header.extraLength, &extra)) {
            appendFailure(m_failures, QString(), [offset] { raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {QString::number(offset)}); });
            return false;
        }
        CJOVZipFileEntry* entry = m_settings->appendNewEntry(QString(), 0, 0.0, QString(), false);
        struct Release {
            CJOVZipFile* archive;
            ~Release() { archive->clear(); }
        } release{m_settings};
        QString entryName;
        try {
            entry->takeLocalHeader(header, name, extra, offset);
        } catch (const JOVException& e) {
            appendFailure(m_failures, QString(), [&] { throw e; });
            return false;
        }
        entryName = entry->name();
        const LocalHeader& local = entry->localHeader();
        const bool descriptor = (local.flags & GeneralFlag::DataDescriptor) != 0;
        bool streamed = descriptor && local.compressedSize == 0;
        const bool zip64Local = hasExtraZip64(extra);
        bool descriptorTaken = false;
        if (streamed && local.method == Method::Stored) {
            // An empty stored file written to a pipe: its descriptor right after the header.
            DataDescriptor values;
            if (takeDescriptor(m_source, local, zip64Local, &values) && values.uncompressedSize == 0 &&
                values.crc32 == 0) {
                entry->takeDescriptorValues(values);
                streamed = false;
                descriptorTaken = true;
            }
        }
        auto window = std::make_shared<ForwardWindow>(m_source, streamed ? -1 : qint64(local.compressedSize),
                                                      entryName, m_settings->spillArena());
        entry->takeForwardStoredBytes(window);
        bool ok = true;
        // A header without the CRC-32 (flag bit 3, the sizes there) has it in the descriptor:
        // read first, so that the content is checked by it.
        const bool descriptorFirst = descriptor && !streamed && !descriptorTaken && local.crc32 == 0;
        // Read once, in order: nothing starts over (but what is read ahead of its descriptor).
        if (!streamed && !descriptorFirst && local.method == Method::Stored && !(local.flags & GeneralFlag::Encrypted))
            window->keepNothing();
        try {
            if (streamed)
                ok = findEnd(entry, *window);
            else if (descriptorFirst)
                ok = readWithDescriptor(entry, *window, zip64Local);
        } catch (const JOVException& e) {
            appendFailure(m_failures, entryName, [&] { throw e; });
            return false;
        }
        if (!ok)
            return false;
        try {
            // A streamed entry was checked by its descriptor already, but for the AES code.
            AesExtraField aes;
            const bool checked = streamed && !entry->readableAes(&aes);
            if (action(0, entry, checked))
                ++m_counted;
        } catch (const JOVException& e) {
            appendFailure(m_failures, entryName, [&] { throw e; });
        }
        if (!window->skipRest()) {
            appendFailure(m_failures, entryName, [&] {
                raiseError(JOVZIP_ERROR_TRUNCATED_DATA, {displayName(entryName), QString::number(window->kept()),
                                                         QString::number(entry->compressedSize64())});
            });
            return false;
        }
        if (descriptor && !streamed && !descriptorFirst && !descriptorTaken) {
            DataDescriptor ignored;
            takeDescriptor(m_source, entry->localHeader(), zip64Local, &ignored);
        }
        const LocalHeader& final = entry->localHeader();
        m_read.push_back({name, offset, final.crc32, final.compressedSize, final.uncompressedSize, final.method});
        return true;
    }

    static bool hasExtraZip64(const QByteArray& extra)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.constData());
        for (int k = 0; k + 4 <= extra.size();) {
            const quint16 id = get16(p + k);
            const quint16 length = get16(p + k + 2);
            if (id == 0x0001)
                return true;
            k += 4 + length;
        }
        return false;
    }

    // A header that holds the sizes but leaves the CRC-32 to its descriptor: the bytes are read
    // first, then the descriptor gives the values the content is checked by.
    bool readWithDescriptor(CJOVZipFileEntry* entry, ForwardWindow& window, bool zip64Local)
    {
        if (!window.readAll())
            raiseError(JOVZIP_ERROR_TRUNCATED_DATA, {displayName(entry->name()), QString::number(window.kept()),
                                                     QString::number(entry->compressedSize64())});
        DataDescriptor values;
        if (!takeDescriptor(m_source, entry->localHeader(), zip64Local, &values))
            return true; // none to be had: the header's values stand
        LocalHeader local = entry->localHeader();
        values.compressedSize = local.compressedSize;
        if (local.uncompressedSize != 0 && values.uncompressedSize != local.uncompressedSize)
            values.uncompressedSize = local.uncompressedSize; // the header's disagreement shows in the check
        entry->takeDescriptorValues(values);
        return true;
    }

    // A streamed entry: decoded once to the end of its data, where its descriptor must stand.
    bool findEnd(CJOVZipFileEntry* entry, ForwardWindow& window)
    {
        int descriptorLength = 0;
        DataDescriptor values;
        decodeToEnd(entry, window, m_settings, &values, &descriptorLength);
        m_source.skip(descriptorLength);
        entry->takeDescriptorValues(values);
        return true;
    }

    // The central directory after the entries: each record compared with the entry read there.
    void checkDirectory()
    {
        size_t i = 0;
        qint64 shift = 0; // leading bytes the offsets do not count
        for (;; ++i) {
            QByteArray signature;
            if (!m_source.take(4, &signature))
                break;
            if (get32(reinterpret_cast<const unsigned char*>(signature.constData())) != CentralHeaderSignature) {
                m_source.unread(signature);
                break;
            }
            QByteArray rest;
            if (!m_source.take(CentralImageSize - 4, &rest)) {
                appendFailure(m_failures, QString(), [] { raiseError(JOVZIP_ERROR_ARCHIVE_TRUNCATED); });
                return;
            }
            QByteArray record = signature + rest;
            CentralHeader header = CentralHeader::parse(reinterpret_cast<const unsigned char*>(record.constData()));
            QByteArray name;
            QByteArray extra;
            QByteArray comment;
            if (!m_source.take(header.nameLength, &name) || !m_source.take(header.extraLength, &extra) ||
                !m_source.take(header.commentLength, &comment)) {
                appendFailure(m_failures, QString(), [] { raiseError(JOVZIP_ERROR_ARCHIVE_TRUNCATED); });
                return;
            }
            readCentralZip64(&header, extra);
            const QString shown = decodeEntryText(name, (header.flags & GeneralFlag::Utf8) != 0);
            if (i >= m_read.size()) {
                appendFailure(m_failures, shown, [&] {
                    raiseError(JOVZIP_ERROR_LOCAL_HEADER_MISSING,
                               {displayName(shown), QString::number(header.localHeaderOffset)});
                });
                continue;
            }
            const ReadEntry& read = m_read[i];
            if (i == 0)
                shift = read.offset - qint64(header.localHeaderOffset);
            int field = -1;
            if (name != read.name)
                field = 0;
            else if (header.method != read.method)
                field = 1;
            else if (header.compressedSize != read.compressed)
                field = 2;
            else if (header.uncompressedSize != read.uncompressed)
                field = 3;
            else if (header.crc32 != read.crc)
                field = 4;
            else if (qint64(header.localHeaderOffset) + shift != read.offset)
                field = 5;
            if (field >= 0)
                appendFailure(m_failures, shown, [&] {
                    raiseError(JOVZIP_ERROR_RECORDS_DISAGREE, {displayName(shown), getJOVi18nStr(FieldWords[field])});
                });
        }
        if (i < m_read.size()) {
            const size_t listed = i;
            appendFailure(m_failures, QString(), [&] {
                raiseError(JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED,
                           {getJOVi18nStr(ExtraRecordsText).arg(listed).arg(m_read.size())});
            });
        }
    }

    ForwardSource m_source;
    CJOVZipFile* m_settings;
    QList<JOVException>* m_failures;
    std::vector<ReadEntry> m_read;
    int m_counted = 0;
};

} // namespace

bool findStreamedSizes(QIODevice* device, CJOVZipFileEntry* entry, CJOVZipFile* archive, DataDescriptor* values)
{
    const qint64 start = device->pos();
    bool found = false;
    try {
        ForwardSource source(device);
        ForwardWindow window(source, -1, entry->name(), archive->spillArena());
        int descriptorLength = 0;
        decodeToEnd(entry, window, archive, values, &descriptorLength);
        found = true;
    } catch (const JOVException&) {
    }
    device->seek(start);
    return found;
}

int readForward(QIODevice* device, CJOVZipFile* settings,
                const std::function<bool(int index, CJOVZipFileEntry* entry, bool checked)>& action,
                QList<JOVException>* failures)
{
    if (!device || !device->isReadable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_READABLE);
    settings->clear();
    Walk walk(device, settings, failures);
    return walk.run(action);
}

} // namespace jovzip
