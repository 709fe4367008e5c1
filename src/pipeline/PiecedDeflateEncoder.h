#pragma once
// Deflate for content not compressed whole: cut into pieces of DeflatePieceSize content bytes,
// each compressed by a PieceDeflater on the entry's thread or on a helper (HelperThreads.h), the
// pieces written in order into one raw deflate stream, as pigz does for gzip. The CRC-32 of each
// piece is taken where it is compressed and combined in order.
//
// The entry's thread fills the pieces, hands them out, writes those done in order and, while it
// waits for the oldest, compresses the pieces no helper has taken: it never waits for a thread
// that is not working on its pieces, so one thread, or a pool busy with other entries, only
// makes it slower. Pieces in flight: one with one thread; with more, up to one more than the
// thread count, their buffers taken from the staging budget where it has the room and from a
// mapping of a temporary file otherwise (WholeBuffers); the plan takes this way only where the
// budget's limit holds one piece (deflateInPieces). Destroyed early (a failure, a
// cancellation), it drops the pieces not started and waits only for those being compressed.
#include "ContentEncoder.h"
#include "EncodePlan.h"
#include "StoredOutput.h"
#include <memory>

namespace jovzip {

std::unique_ptr<ContentEncoder> makePiecedDeflateEncoder(const EncodePlan& plan, StoredOutput& out);

// The room one piece in flight takes at a level: its content, the dictionary before it and the
// output it may need.
qint64 pieceRoom(int level);

} // namespace jovzip
