#include "upgrade/EntryUpload.h"

#include "archive/tpack/TPack.h"
#include "links/FtpConnection.h"

CEntryUpload::~CEntryUpload() { Finish(); }

bool CEntryUpload::Check(const std::string& member, uint64_t size, std::string& held, const std::atomic<bool>* stop)
{
    held.clear();
    const bool keep = size <= kHeldBytes;
    if (keep) held.reserve(static_cast<size_t>(size));
    const auto goOn = [stop] { return !(stop && stop->load()); };
    // A member put from the archive later is only checked here, not kept.
    const bool ok = keep ? TPack_StreamArchiveFile(member.c_str(),
                                                   [&](const char* p, size_t n) {
                                                       held.append(p, n);
                                                       return goOn();
                                                   }) != 0
                         : TPack_CheckArchiveFile(member.c_str(), goOn) != 0;
    // The recorded size is what the put announces: a member that gives more or less is no good.
    if (!ok || (keep && held.size() != size)) {
        held.clear();
        return false;
    }
    return true;
}

void CEntryUpload::Start(CFtpConnection& ftp, const std::string& member, uint64_t size, const std::string* held)
{
    Finish();
    m_ftp = &ftp;
    m_ok = false;
    m_error.clear();
    m_stream = std::make_unique<CFtpUploadStream>(size);
    ftp.SetUploadStream(m_stream.get());
    CFtpUploadStream* stream = m_stream.get();
    if (held) {
        // The ring is larger than a held member: it takes it whole.
        const bool ok = stream->Write(held->data(), held->size());
        stream->Finish(ok);
        m_ok = true;
        return;
    }
    m_producer = std::thread([this, stream, member] {
        bool refused = false;
        const bool ok = TPack_StreamArchiveFileAside(member.c_str(), [stream, &refused](const char* p, size_t n) {
                            refused = !stream->Write(p, n);
                            return !refused;
                        }) != 0;
        // Stopped because the transfer ended is the transfer's failure, not the member's.
        if (!ok && !refused) {
            // The archive's failure text is kept per thread: this one's is handed on.
            char why[80] = {};
            TPack_GetLastError(why, sizeof why);
            m_error = why;
        }
        m_ok = ok || refused;
        stream->Finish(ok);
    });
}

bool CEntryUpload::Finish()
{
    if (!m_ftp) return m_ok;
    // A put that never ran leaves the producer waiting for room.
    m_stream->Abandon();
    if (m_producer.joinable()) m_producer.join();
    m_ftp->SetUploadStream(nullptr);
    m_ftp = nullptr;
    m_stream.reset();
    return m_ok;
}
