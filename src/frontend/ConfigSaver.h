#pragma once
// Takes an adapter's start-up configuration (its chip.ini over FTP) and stores it enciphered as a
// saved configuration file, for a later upgrade's "CONFIG:". Blocking: the caller runs it on a
// worker. The file is written beside the destination and renamed over it only when complete, so
// that a failed fetch or write never leaves an existing file cut or empty.
#include "links/ConnTimeoutsStore.h"

#include <functional>
#include <string>

class CConfigSaver
{
public:
    static constexpr const char* kTmpPrefix = "cc";
    static constexpr const char* kConnecting = "Connecting, please wait ....";
    static constexpr const char* kLoading = "Loading ....";
    static constexpr const char* kIdle = " ";

    enum : int { Saved = 0, NotConnected = -1, NotFetched = -2, NotWritten = -3 };

    // The status texts are handed to `status` as the work goes on (from the caller's thread).
    void SetStatusSink(std::function<void(const std::string&)> status) { m_status = std::move(status); }
    // The link time-outs of the fetch, taken by the caller from the store before the worker starts.
    void SetTimeouts(const tagCONNTIMEOUTS& values) { m_timeouts = values; }
    // Saved, or the step that failed; the destination is unchanged unless Saved.
    int Save(const std::string& address, const std::string& destination);

private:
    void Status(const char* text) const;
    // Enciphers source into a file beside destination and renames it over destination.
    static int WriteReplacing(const std::string& source, const std::string& destination);

    std::function<void(const std::string&)> m_status;
    tagCONNTIMEOUTS m_timeouts;
};
