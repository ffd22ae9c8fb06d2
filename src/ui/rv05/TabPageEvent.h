/*
 * Declares a page built around one byte copy of the event data: Load fills it, Collect and
 * SetTables change it, and Get lends it out by reference.
 */
#pragma once
// "Events": the event receiving port, the auto monitoring values and the request and response
// templates.
#include "controls/TabPageSSL.h"
#include "rv05/RvUserConfig.h"

#include <array>
#include <cstdint>
#include <functional>

class CRvIntField;

class CTabPageEvent : public CTabPageSSL
{
    Q_OBJECT
public:
    using Data = std::array<uint8_t, CRvUserConfig::kEventDataSize>;
    // Offsets within the event data, not within the whole configuration block, so they index
    // m_data directly.
    static constexpr size_t kRequests = CRvUserConfig::kRequestTable - CRvUserConfig::kEventData;
    static constexpr size_t kResponses = CRvUserConfig::kResponseTable - CRvUserConfig::kEventData;

    explicit CTabPageEvent(QWidget* parent = nullptr);
    void Load(const uint8_t* data);
    bool Collect();
    const Data& Get() const { return m_data; }
    void SetTemplatesHandler(std::function<void()> f) { m_onTemplates = std::move(f); }
    void SetTables(const uint8_t* requests, const uint8_t* responses);

private:
    Data m_data{};
    // Empty until SetTemplatesHandler is called; the button then does nothing.
    std::function<void()> m_onTemplates;
    CRvIntField* m_port;
    CRvIntField* m_polling;
    CRvIntField* m_limit;
    CRvIntField* m_errors;
};
