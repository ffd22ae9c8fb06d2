#pragma once
// A host without a window for the searches of tests and benchmarks: every message box answers OK
// and every adapter reported is kept in a list, as the main window keeps them.
#include "app/Host.h"
#include "discovery/FoundAdapterList.h"

#include <memory>
#include <string>

namespace testenv {

class ListingHost : public IHost
{
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return HB_IDOK; }
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) override
    {
        list.Report(std::move(record), replace);
    }
    CFoundAdapterList list;
};

} // namespace testenv
