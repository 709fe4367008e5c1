#include "RecordRuns.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/OperationProgress.h"
#include "../staging/ArchiveSource.h"
#include "../staging/HeldBytesDevice.h"
#include <jovzip/KComPtr.h>

namespace jovzip {

namespace {

constexpr int LongestRun = 64;             // records: a run's outcomes wait with it
constexpr qint64 LargestSpan = 256 << 10;  // bytes read at once, and held while the run decodes
constexpr qint64 LargestGap = 4 << 10;     // bytes between two records still read with them

} // namespace

bool RecordRun::takes(const std::shared_ptr<ArchiveSource>& file, qint64 at, qint64 end) const
{
    if (positions.empty())
        return true;
    return file == source && spanStart >= 0 && int(positions.size()) < LongestRun && at >= 0 && at >= spanEnd &&
           at - spanEnd <= LargestGap && end - spanStart <= LargestSpan;
}

void RecordRun::add(int position, int record, CJOVZipFileEntry* object, const std::shared_ptr<ArchiveSource>& file,
                    qint64 at, qint64 end)
{
    if (positions.empty()) {
        // One that cannot be read with others (none of its bytes to read, or too many) reads its
        // own.
        const bool own = at < 0 || end - at > LargestSpan;
        spanStart = own ? -1 : at;
        spanEnd = own ? -1 : end;
        source = file;
    } else {
        spanEnd = end;
    }
    positions.push_back(position);
    records.push_back(record);
    objects.push_back(KComPtr<IJOVZipFileEntry>(object));
}

int checkRun(const std::shared_ptr<LoadedDirectory>& loaded, const RecordRun& run, const QString& password,
             OperationProgress* progress, std::vector<RecordOutcome>* outcomes)
{
    const ArchiveSource& source = *run.source;
    // The run's bytes, read once; where the file changed since loading or cannot give them all,
    // each record reads its own in place, which then fails as its entry's reading fails.
    std::unique_ptr<char[]> block;
    if (run.spanStart >= 0 && !source.changed()) {
        const qint64 span = run.spanEnd - run.spanStart;
        block.reset(new char[static_cast<size_t>(qMax<qint64>(span, 1))]);
        if (const_cast<ArchiveSource&>(source).readAt(run.spanStart, block.get(), span) != span)
            block.reset();
    }
    // The local header as loading judged it, from the block or read on its own; false when
    // there is none, or the file no longer holds it (*changed).
    std::vector<unsigned char> own;
    const auto localHeader = [&](int record, LocalHeaderFinding* found, bool* changed) {
        *changed = false;
        if (loaded->damage(record) == RecordDamage::LocalHeaderMissing)
            return false;
        const qint64 at = loaded->localHeaderAt(record);
        const unsigned char* bytes = nullptr;
        qint64 length = 0;
        if (block) {
            bytes = reinterpret_cast<const unsigned char*>(block.get()) + (at - run.spanStart);
            length = run.spanEnd - at;
        } else {
            own.resize(LocalHeaderSize);
            ArchiveSource& file = *run.source;
            if (file.readAt(at, reinterpret_cast<char*>(own.data()), LocalHeaderSize) == LocalHeaderSize) {
                length = LocalHeaderSize + qint64(get16(own.data() + 4 + Local::NameLength)) +
                         get16(own.data() + 4 + Local::ExtraLength);
                own.resize(size_t(length));
                if (file.readAt(at, reinterpret_cast<char*>(own.data()), length) == length)
                    bytes = own.data();
            }
        }
        if (bytes && loaded->examineLocalHeader(record, bytes, length, found) && found->damage == loaded->damage(record) &&
            found->field == loaded->disagreeing(record) && found->header.extraLength == loaded->localExtraLength(record))
            return true;
        *changed = true;
        return false;
    };
    HeldBytesDevice stored;
    int passed = 0;
    outcomes->reserve(run.records.size());
    for (size_t k = 0; k < run.records.size(); ++k) {
        if (progress && progress->cancelled())
            break; // the operation raises it once it takes this run
        RecordOutcome outcome;
        ProgressScope scope(progress);
        if (CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(run.objects[k]))) {
            // An entry object: its bytes from the block, or read in place by a device made here.
            std::shared_ptr<ArchiveSource> file;
            if (block) {
                stored.setBytes(block.get() + (entry->storedBytesAt() - run.spanStart), entry->CJOVZipFileEntry::compressedSize64());
                file = entry->readStoredBytesFrom(&stored);
            }
            try {
                entry->checkPrepared(entry->prepareExtraction(password));
                ++passed;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            if (block)
                entry->readInPlaceAgain(std::move(file));
            else
                entry->dropInPlaceDevice();
            outcome.worked = scope.takeCounted();
            outcomes->push_back(outcome);
            continue;
        }
        const int record = run.records[k];
        try {
            const KComPtr<IJOVZipFileEntry> held(new CJOVZipFileEntry(nullptr));
            CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(held));
            LocalHeaderFinding found;
            bool changed = false;
            const bool hasHeader = localHeader(record, &found, &changed);
            loaded->fill(entry, record, hasHeader ? &found : nullptr, changed);
            // Its stored bytes from the block where they are in it; otherwise read in place.
            if (block && hasHeader && found.damage == RecordDamage::None) {
                stored.setBytes(block.get() + (found.storedAt - run.spanStart), qint64(found.header.compressedSize));
                entry->readStoredBytesFrom(&stored);
            }
            entry->checkPrepared(entry->prepareExtraction(password));
            ++passed;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcome.worked = scope.takeCounted();
        outcomes->push_back(outcome);
    }
    return passed;
}

} // namespace jovzip
