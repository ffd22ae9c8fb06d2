#include "upgrade/EntryUpload.h"

#include "archive/tpack/TPack.h"
#include "links/FtpConnection.h"
#include "upgrade/EntryRead.h"

CEntryUpload::~CEntryUpload() { Finish(); }

bool CEntryUpload::Check(const std::string& member, uint64_t size, bool keep, std::string& held,
                         const std::atomic<bool>* stop)
{
    if (keep) return entryread::ReadHeld(TPack_StreamArchiveFile, member, size, held, stop);
    // A member put from the archive later is only checked here, not kept.
    held.clear();
    return TPack_CheckArchiveFile(member.c_str(), [stop] { return !(stop && stop->load()); }) != 0;
}

void CEntryUpload::Start(CFtpConnection& ftp, const std::string& member, uint64_t size, const std::string* held)
{
    Finish();
    m_ftp = &ftp;
    m_ok = false;
    m_error.clear();
    if (held) {
        // Checked whole already: the transfer reads it in place.
        m_stream = std::make_unique<CFtpUploadStream>(held->data(), held->size());
        ftp.SetUploadStream(m_stream.get());
        m_ok = true;
        return;
    }
    m_stream = std::make_unique<CFtpUploadStream>(size);
    ftp.SetUploadStream(m_stream.get());
    CFtpUploadStream* stream = m_stream.get();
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
