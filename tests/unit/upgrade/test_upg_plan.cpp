// The dry run's plan: which shell commands count as reads (a dry run sends only those), and the
// plan's lines per part.
#include "upgrade/UpgPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct tagShellCase
{
    const char* command;
    bool read;
};

TEST(UpgPlan, OnlyCommandsThatShowCountAsShellReads)
{
    const tagShellCase cases[] = {
        {"ver\\n", true},
        {"VER\\n", true},
        {"dir a:\\app\\n", true},
        {"type a:\\chip.ini\\n", true},
        {"esc", true},
        {"null", true},
        {"\\n", true},
        {"", true},
        {"$login\\n", true},
        {"{$passwd\\n}", true},
        {"\x1a\r\n", true},  // the console's focus key
        {"reboot\\n", false},
        {"reset\\n", false},
        {"del a:\\app\\file.bin\\n", false},
        {"ipcfg 10.0.0.1\\n", false},
        {"md a:\\x\\n", false},
        {"r", false},  // a one-letter command is no focus key
        {"ver; reboot\\n", false},
        {"type x > a:\\chip.ini\\n", false},
        {"{secret\\n}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CUpgPlan::IsShellRead(c.command), c.read) << c.command;
}

TEST(UpgPlan, LinesNameEachPartsFilesChipIniTheBiosAndTheSteps)
{
    CUpgPlan plan;
    plan.BeginPart("app", "a:\\app\\");
    EXPECT_TRUE(plan.MakeFolder("a:\\app"));
    // The part's copy names the same folder in its own spelling: planned once.
    EXPECT_FALSE(plan.MakeFolder("a:/app/"));
    EXPECT_TRUE(plan.FolderPlanned("A:/APP"));
    plan.Send("a:/app/x.bin", 10);
    plan.BeginPart("web", "a:\\web\\");
    plan.PartInDate("web", 4);
    plan.BeginPart("kx", "C:\\");
    plan.Offer("C:\\k.bin", 0);
    plan.ChipIni("would be written");
    plan.Step("write a:\\chip.ini");
    const std::vector<std::string> want = {
        CUpgPlan::kHeading,
        "Part app > a:\\app\\: 1 files would be sent",
        "  send a:/app/x.bin (10 bytes)",
        "Part web: in date on the adapter, its 4 files kept",
        "Part kx > C:\\: 1 files would be offered; the adapter keeps those it holds",
        "  offer C:\\k.bin (0 bytes)",
        "chip.ini: would be written",
        "BIOS: not loaded (no BIOS step reached)",
        "Steps that would change the adapter: 2",
        "  make the folder a:\\app",
        "  write a:\\chip.ini",
    };
    EXPECT_EQ(plan.Lines(), want);
}

} // namespace
