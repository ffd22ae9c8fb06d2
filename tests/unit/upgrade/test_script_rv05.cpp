// The script language's RV05 kind: prepare and upgrade firmware reach the RV05 steps with their
// texts, their answers decide the run, and the binary system-parameters request survives hand-over.
#include "TestEnv.h"

#include "rv05/NEUpgTools.h"
#include "upgrade/ProcessUpg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

// Stands in for the adapter: the two RV05 overrides note their argument before they return the
// prepared answer, so a step that fails is still found in the vectors. The report goes to a vector
// too.
class ScriptedRv05 : public CProcessUpg
{
public:
    int prepareAnswer = 0, firmwareAnswer = 0;
    std::vector<std::string> prepared, loaded, reports;
    int RunText(const std::string& s) { return RunScriptText(s); }

protected:
    int PrepareRv05(const std::string& args) override
    {
        prepared.push_back(args);
        return prepareAnswer;
    }
    int UpgradeFirmwareRv05(const std::string& file) override
    {
        loaded.push_back(file);
        return firmwareAnswer;
    }
    void ShowReport(const std::string& text) override { reports.push_back(text); }
};

TEST(ScriptRv05, StepsAndTheirAnswers)
{
    // One script run with the answers the two steps give, and the result, step arguments and
    // reports it must lead to.
    struct Case
    {
        const char* name;
        const char* script;
        int prepareAnswer, firmwareAnswer;
        int result;
        std::vector<std::string> prepared, loaded, reports;
    };
    // The first row fixes how arguments arrive: "prepare rv05" hands over "rv05 " with a blank at
    // its end, while "upgrade firmware   fw 1.rom" loses the blanks in front and keeps the inner
    // one. The failing rows show that a step's -1 stops the run: no "after" is reported, and no
    // firmware is loaded after a failed prepare.
    const Case cases[] = {
        {"both steps", "adapter = rv05\ncommand = prepare rv05\ncommand = upgrade firmware   fw 1.rom\n", 0, 0, 0,
         {"rv05 "}, {"fw 1.rom"}, {}},
        {"firmware fails", "adapter = rv05\ncommand = upgrade firmware fw.rom\ncommand = logmsg after\n", 0, -1, -1,
         {}, {"fw.rom"}, {"Error during the executing of upgrade"}},
        {"prepare fails", "adapter = rv05\ncommand = prepare x\ncommand = upgrade firmware fw.rom\n", -1, 0, -1,
         {"x "}, {}, {"Error during the executing of upgrade"}},
        {"firmware of another kind", "adapter = kx16\ncommand = upgrade firmware fw.rom\n", 0, 0, -1, {}, {},
         {"Bad INI file: Incorrect parameter/value"}},
        {"links of a converter", "adapter = rv05\ncommand = open telnet\n", 0, 0, -1, {}, {},
         {"Error during the executing of upgrade"}},
    };
    for (const auto& c : cases) {
        testenv::ConfigScope cfg;
        // A new object for each row, as the vectors only grow.
        ScriptedRv05 upg;
        upg.prepareAnswer = c.prepareAnswer;
        upg.firmwareAnswer = c.firmwareAnswer;
        EXPECT_EQ(upg.RunText(c.script), c.result) << c.name;
        EXPECT_EQ(upg.prepared, c.prepared) << c.name;
        EXPECT_EQ(upg.loaded, c.loaded) << c.name;
        EXPECT_EQ(upg.reports, c.reports) << c.name;
    }
}

TEST(ScriptRv05, TheRequestIsHandedOverByteForByte)
{
    tagRV05SYSPARAMS request{};
    request.entry[0] = 0;  // zero bytes inside: no text copy may cut it
    // Set behind the zero of entry[0], so a copy that ends at the first zero would lose it.
    request.entry[5] = 0xC1;
    request.entry[25] = 0x7F;
    std::strcpy(request.password, "pw");
    std::strcpy(request.name, "RV05");
    CProcessUpg upg;
    upg.SetAdapterRequest(&request, sizeof request);
    // Compares the full size of the structure; a string comparison would end at the first zero.
    EXPECT_EQ(std::memcmp(upg.GetParamText(), &request, sizeof request), 0);
}

} // namespace
