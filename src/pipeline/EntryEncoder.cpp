/*
 * Chains the encoder chosen by the plan to an optional cipher and the data device. The calls go
 * begin(), then write() up to the one marked last, then finish(). begin() creates the stages that
 * write() and finish() use without checking for them.
 */
#include "EntryEncoder.h"

namespace jovzip {

EntryEncoder::EntryEncoder(const EncodePlan& plan, QIODevice* dataDevice, EncodeScratch& scratch, WholeContent* whole)
    : m_plan(plan), m_scratch(scratch), m_whole(whole), m_device(dataDevice)
{
}

EntryEncoder::Status EntryEncoder::begin(long check)
{
    if (m_plan.aes())
        m_encipher = makeAesEncipher(m_plan.password, m_plan.cipher);
    else if (m_plan.encrypted())
        m_encipher = makeZipCryptoEncipher(m_plan.password, check);
    // The output borrows the cipher, null for an unencrypted entry. The members are declared so
    // that encoder, output and cipher are destroyed in that order, each before what it refers to.
    m_out.reset(new StoredOutput(m_device, m_encipher.get()));
    m_encoder = makeContentEncoder(m_plan, *m_out, m_scratch, m_whole);
    if (!m_encipher)
        return Status::Ok;
    if (!m_encipher->begin())
        return Status::CipherFailed;
    return m_out->writeRaw(m_encipher->header()) ? Status::Ok : Status::OutputFailed;
}

EntryEncoder::Status EntryEncoder::fromEncoder(ContentEncoder::Status status) const
{
    switch (status) {
    case ContentEncoder::Status::Ok:
        return Status::Ok;
    case ContentEncoder::Status::CodecFailed:
        return Status::CodecFailed;
    case ContentEncoder::Status::OutputFailed:
        break;
    }
    // An encoder sees only that its output failed; m_out knows whether the cipher or the device
    // was the cause.
    return m_out->cipherFailed() ? Status::CipherFailed : Status::OutputFailed;
}

EntryEncoder::Status EntryEncoder::write(const char* data, qint64 length, bool last)
{
    return fromEncoder(m_encoder->write(data, length, last));
}

EntryEncoder::Status EntryEncoder::finish()
{
    if (!m_encipher)
        return Status::Ok;
    QByteArray trailer;
    if (!m_encipher->finish(&trailer))
        return Status::CipherFailed;
    return trailer.isEmpty() || m_out->writeRaw(trailer) ? Status::Ok : Status::OutputFailed;
}

} // namespace jovzip
