/*
 * Builds the compressor for a level: wholeDeflateFor picks the library and the level handed to it,
 * and the caller owns the result.
 */
#include "WholeDeflater.h"
#include "DeflateChoice.h"
#include "IsalDeflater.h"
#include "LibdeflateCodec.h"

namespace jovzip {

std::unique_ptr<WholeDeflater> makeWholeDeflater(int level)
{
    const WholeDeflate choice = wholeDeflateFor(level);
    if (choice.library == WholeLibrary::Isal)
        return std::unique_ptr<WholeDeflater>(new IsalDeflater(choice.level));
    return std::unique_ptr<WholeDeflater>(new LibdeflateCompressor(choice.level));
}

} // namespace jovzip
