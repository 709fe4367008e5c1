#pragma once
// Whole-buffer raw deflate on Intel's ISA-L (levels 0..3), for the fast levels: at the library's
// level 1 its level 3 makes output no larger than zlib 1's, 1.3 to 1.7 times faster than
// libdeflate 1 (DeflateChoice.h). Given the whole content in one call, its output depends on
// the content alone (fed in pieces, ISA-L's output depends on where the pieces end).
#include "WholeDeflater.h"
#include <memory>
#include <vector>

struct isal_zstream;

namespace jovzip {

// Not shareable between threads; keep one per thread and level (its state and level buffer are
// about 300 KB at level 3).
class IsalDeflater : public WholeDeflater {
public:
    explicit IsalDeflater(int level);
    ~IsalDeflater() override;
    IsalDeflater(const IsalDeflater&) = delete;
    IsalDeflater& operator=(const IsalDeflater&) = delete;

    bool isValid() const override { return m_stream != nullptr; }
    int level() const { return m_level; }
    // libdeflate's bound: ISA-L writes stored blocks for data that does not shrink, within it.
    qint64 bound(qint64 length) const override;
    qint64 compress(const char* data, qint64 length, char* out, qint64 capacity) override;

private:
    std::unique_ptr<isal_zstream> m_stream;
    std::vector<unsigned char> m_levelBuffer;
    int m_level;
};

} // namespace jovzip
