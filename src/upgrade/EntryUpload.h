#pragma once
// One archive member of a part put over an FTP link without a temporary file. The member is first
// read whole and checked as extraction checks it (Check), so that a damaged member never starts a
// transfer; then a thread of its own deciphers it again into the link's upload stream while the
// transfer runs (Start .. Finish). A member kept from its check (every small one, a large one when
// memory allows) is put from memory and read only once.
#include "links/FtpUploadStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CFtpConnection;

class CEntryUpload
{
public:
    // Members up to this size are always kept in memory by their check and put from there.
    static constexpr uint64_t kHeldBytes = 256 * 1024;

    CEntryUpload() = default;
    // Ends the producer when Finish was not called (the put was never queued).
    ~CEntryUpload();
    CEntryUpload(const CEntryUpload&) = delete;
    CEntryUpload& operator=(const CEntryUpload&) = delete;

    // Reads the member of size bytes whole and checks it, writing it nowhere; with keep its bytes
    // are kept in held (else held is empty). False with the archive's reason as this thread's last
    // archive error, and for a member that gives more or fewer bytes than size; a stop raised
    // meanwhile breaks the reading off (false).
    static bool Check(const std::string& member, uint64_t size, bool keep, std::string& held,
                      const std::atomic<bool>* stop = nullptr);
    // The same, keeping a member of at most kHeldBytes.
    static bool Check(const std::string& member, uint64_t size, std::string& held,
                      const std::atomic<bool>* stop = nullptr)
    {
        return Check(member, size, size <= kHeldBytes, held, stop);
    }

    // Points the link's next put at the member's bytes: those in held when given (kept until
    // Finish), else the member deciphered anew by a thread of its own.
    void Start(CFtpConnection& ftp, const std::string& member, uint64_t size, const std::string* held);
    // After the put has ended (or was not queued): waits for the producer and detaches the stream
    // from the link. False only when the member could not be read again (a producer stopped by the
    // end of the transfer is the transfer's failure).
    bool Finish();
    bool Started() const { return m_ftp != nullptr; }
    // After a Finish that answered false: the archive's reason.
    const std::string& Error() const { return m_error; }

private:
    CFtpConnection* m_ftp = nullptr;
    std::unique_ptr<CFtpUploadStream> m_stream;
    std::thread m_producer;
    std::atomic<bool> m_ok{false};
    std::string m_error;  // written by the producer before it ends
};
