#include "PiecedDeflateEncoder.h"
#include "HelperThreads.h"
#include "../codec/DeflateChoice.h"
#include "../codec/PieceDeflater.h"
#include "../crypto/crc32table.h"
#include "../staging/ThreadScratch.h"
#include "../staging/WholeBuffers.h"
#include <zlib.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace jovzip {

namespace {

using Status = ContentEncoder::Status;

// A thread's piece compressor, kept from piece to piece and entry to entry (pool threads serve
// many): made again only when the level changes.
struct PieceScratch {
    std::unique_ptr<PieceDeflater> deflater;
    int level = 0;
    PieceDeflater* at(int wanted)
    {
        if (!deflater || level != wanted) {
            deflater.reset();
            deflater = makePieceDeflater(wanted);
            level = wanted;
        }
        return deflater.get();
    }
};

// One piece's content (after room for the content before it, zlib's dictionary) and its output.
struct Piece {
    Piece(qint64 capacity, qint64 outputRoom)
        : buffers(PieceDeflater::DictionarySize + capacity, outputRoom, WholeBuffers::Place::MemoryOrFile)
        , capacity(capacity)
        , outputRoom(outputRoom)
    {
    }
    char* input() const { return buffers.first() + PieceDeflater::DictionarySize; }
    char* output() const { return buffers.second(); }

    WholeBuffers buffers;
    const qint64 capacity;
    const qint64 outputRoom;
    qint64 length = 0;     // content bytes in it
    qint64 dictionary = 0; // bytes before input() holding the content before it
    bool last = false;
    // Written by the thread that compresses it, read once done is set (under the shared lock).
    qint64 packed = -1; // the output's length; -1: the compressor failed
    quint32 crc = 0;
    bool done = false;
};

void compressPiece(Piece& piece, int level) noexcept
{
    try {
        const ThreadScratchLease<PieceScratch> scratch;
        PieceDeflater* const deflater = scratch->at(level);
        piece.crc = crc32Block(0, piece.input(), static_cast<size_t>(piece.length));
        piece.packed = deflater->isValid() ? deflater->compress(piece.input(), piece.length, piece.dictionary,
                                                                piece.last, piece.output(), piece.outputRoom)
                                           : -1;
    } catch (...) { // no memory for the compressor
        piece.packed = -1;
    }
}

// What the entry's thread and its helpers share; a helper keeps it alive as long as it runs.
struct Shared {
    std::mutex lock;
    std::condition_variable changed; // a piece is done
    std::deque<Piece*> waiting;      // handed out, not taken yet, in content order
    int helpers = 0;                 // helper tasks started and not ended
    int helpersWorking = 0;          // of them, those compressing a piece now
    int running = 0;                 // pieces being compressed by helpers
    bool ending = false;             // the encoder is going: no piece is taken any more
    int level = DefaultLevel;
};

void helperLoop(const std::shared_ptr<Shared>& shared)
{
    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->ending && !shared->waiting.empty() && !helperThreads::overLimit()) {
        Piece* const piece = shared->waiting.front();
        shared->waiting.pop_front();
        ++shared->running;
        ++shared->helpersWorking;
        lock.unlock();
        compressPiece(*piece, shared->level);
        lock.lock();
        piece->done = true; // from here on the piece is the encoder's again
        --shared->running;
        --shared->helpersWorking;
        shared->changed.notify_all();
    }
    --shared->helpers;
    helperThreads::release();
}

class PiecedDeflateEncoder : public ContentEncoder {
public:
    PiecedDeflateEncoder(const EncodePlan& plan, StoredOutput& out)
        : m_out(out)
        , m_shared(std::make_shared<Shared>())
        , m_level(clampedLevel(plan.level))
        , m_threads(helperThreads::limit())
        , m_maxPieces(m_threads == 1 ? 1 : m_threads + 1)
        , m_capacity(DeflatePieceSize)
    {
        m_shared->level = m_level;
        const ThreadScratchLease<PieceScratch> scratch;
        PieceDeflater* const deflater = scratch->at(m_level);
        m_valid = deflater->isValid();
        m_outputRoom = m_valid ? deflater->bound(m_capacity) : 0;
        m_usesDictionary = deflater->usesDictionary();
    }
    ~PiecedDeflateEncoder() override
    {
        std::unique_lock<std::mutex> lock(m_shared->lock);
        m_shared->ending = true;
        m_shared->waiting.clear();
        m_shared->changed.wait(lock, [this] { return m_shared->running == 0; });
    }

    Status write(const char* data, qint64 length, bool last) override
    {
        if (m_status != Status::Ok)
            return m_status;
        if (!m_valid)
            return failed(Status::CodecFailed);
        while (length > 0) {
            if (m_filling && m_filling->length == m_filling->capacity) {
                const Status status = handOut(false); // full, and more comes: not the last
                if (status != Status::Ok)
                    return status;
            }
            if (!m_filling) {
                const Status status = startPiece();
                if (status != Status::Ok)
                    return status;
            }
            const qint64 n = qMin(length, m_filling->capacity - m_filling->length);
            memcpy(m_filling->input() + m_filling->length, data, static_cast<size_t>(n));
            m_filling->length += n;
            data += n;
            length -= n;
        }
        if (!last)
            return Status::Ok;
        if (!m_filling) // no content at all
            return m_out.write(reinterpret_cast<const char*>(EmptyDeflateStream), sizeof EmptyDeflateStream)
                       ? Status::Ok
                       : failed(Status::OutputFailed);
        Status status = handOut(true);
        while (status == Status::Ok && !m_inFlight.empty())
            status = writeOldest(true);
        return status;
    }

    bool checksums() const override { return true; }
    quint32 crc() const override { return m_crc; }

private:
    Status failed(Status status)
    {
        m_status = status;
        return status;
    }

    // A slot for the next piece, which takes the 32 KiB before it from the piece just handed out
    // (still whole: a slot is written again only once the piece in it is done and written).
    Status startPiece()
    {
        std::unique_ptr<Piece> piece;
        const Status status = obtainSlot(&piece);
        if (status != Status::Ok)
            return status;
        qint64 dictionary = 0;
        if (m_usesDictionary && m_previous) {
            dictionary = qMin<qint64>(PieceDeflater::DictionarySize, m_previous->length);
            memmove(piece->input() - dictionary, m_previous->input() + m_previous->length - dictionary,
                    static_cast<size_t>(dictionary));
        }
        piece->dictionary = dictionary;
        piece->length = 0;
        piece->last = false;
        piece->packed = -1;
        piece->done = false;
        m_filling = std::move(piece);
        return Status::Ok;
    }

    bool helpersAround()
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->helpers > 0;
    }

    // A free slot, else a new one while helpers are there to keep more pieces busy, else the
    // slot of the oldest piece once it is done and written.
    Status obtainSlot(std::unique_ptr<Piece>* slot)
    {
        for (;;) {
            Status status = writeDone();
            if (status != Status::Ok)
                return status;
            if (!m_free.empty()) {
                *slot = std::move(m_free.back());
                m_free.pop_back();
                return Status::Ok;
            }
            if (int(m_inFlight.size()) < m_maxPieces && (m_inFlight.empty() || helpersAround())) {
                slot->reset(new Piece(m_capacity, m_outputRoom));
                if (!(*slot)->buffers.isValid())
                    return failed(Status::CodecFailed);
                return Status::Ok;
            }
            status = writeOldest(true);
            if (status != Status::Ok)
                return status;
        }
    }

    // The piece being filled goes out: compressed here with one thread, else queued for the
    // helpers, one more started when those there are all busy and the process has a thread.
    Status handOut(bool last)
    {
        Piece* const piece = m_filling.get();
        piece->last = last;
        m_previous = piece;
        m_inFlight.push_back(std::move(m_filling));
        if (m_maxPieces == 1) {
            compressPiece(*piece, m_level);
            piece->done = true; // no helper ever sees a piece of this encoder
            return writeDone();
        }
        bool startHelper = false;
        {
            const std::lock_guard<std::mutex> guard(m_shared->lock);
            m_shared->waiting.push_back(piece);
            const int idle = m_shared->helpers - m_shared->helpersWorking;
            if (idle < int(m_shared->waiting.size()) && m_shared->helpers < m_threads - 1 && helperThreads::reserve()) {
                ++m_shared->helpers;
                startHelper = true;
            }
        }
        if (startHelper) {
            const std::shared_ptr<Shared> shared = m_shared;
            bool started = false;
            try {
                started = helperThreads::start([shared] { helperLoop(shared); });
            } catch (...) { // the task could not even be made: the pieces stay this thread's
            }
            if (!started) {
                const std::lock_guard<std::mutex> guard(m_shared->lock);
                --m_shared->helpers;
                helperThreads::release();
            }
        }
        return writeDone();
    }

    // The oldest pieces already done, written.
    Status writeDone()
    {
        while (!m_inFlight.empty()) {
            {
                const std::lock_guard<std::mutex> guard(m_shared->lock);
                if (!m_inFlight.front()->done)
                    return Status::Ok;
            }
            const Status status = writeOldest(false);
            if (status != Status::Ok)
                return status;
        }
        return Status::Ok;
    }

    // The oldest piece written once it is done; while it is not, this thread compresses the
    // pieces no helper has taken (wait), or returns (!wait).
    Status writeOldest(bool wait)
    {
        Piece* const piece = m_inFlight.front().get();
        {
            std::unique_lock<std::mutex> lock(m_shared->lock);
            while (!piece->done) {
                if (!wait)
                    return Status::Ok;
                if (!m_shared->waiting.empty()) {
                    Piece* const next = m_shared->waiting.front();
                    m_shared->waiting.pop_front();
                    lock.unlock();
                    compressPiece(*next, m_level);
                    lock.lock();
                    next->done = true;
                    continue;
                }
                m_shared->changed.wait(lock);
            }
        }
        if (piece->packed < 0)
            return failed(Status::CodecFailed);
        if (!m_out.write(piece->output(), piece->packed))
            return failed(Status::OutputFailed);
        // The CRC-32 of the content so far followed by this piece's (zlib's combination).
        m_crc = static_cast<quint32>(crc32_combine(m_crc, piece->crc, static_cast<z_off_t>(piece->length)));
        m_free.push_back(std::move(m_inFlight.front()));
        m_inFlight.pop_front();
        return Status::Ok;
    }

    StoredOutput& m_out;
    std::shared_ptr<Shared> m_shared;
    const int m_level;
    const int m_threads;
    const int m_maxPieces;
    const qint64 m_capacity; // content bytes per piece
    qint64 m_outputRoom = 0;
    bool m_valid = false;
    bool m_usesDictionary = false;
    Status m_status = Status::Ok;
    std::unique_ptr<Piece> m_filling;            // the piece being filled
    std::deque<std::unique_ptr<Piece>> m_inFlight; // handed out, not written yet, in content order
    std::vector<std::unique_ptr<Piece>> m_free;    // slots to fill again
    Piece* m_previous = nullptr;                   // the piece handed out last (its slot lives on)
    quint32 m_crc = 0;                             // of the content written out
};

} // namespace

qint64 pieceRoom(int level)
{
    const ThreadScratchLease<PieceScratch> scratch;
    PieceDeflater* const deflater = scratch->at(clampedLevel(level));
    return PieceDeflater::DictionarySize + DeflatePieceSize + (deflater->isValid() ? deflater->bound(DeflatePieceSize) : 0);
}

std::unique_ptr<ContentEncoder> makePiecedDeflateEncoder(const EncodePlan& plan, StoredOutput& out)
{
    return std::unique_ptr<ContentEncoder>(new PiecedDeflateEncoder(plan, out));
}

} // namespace jovzip
