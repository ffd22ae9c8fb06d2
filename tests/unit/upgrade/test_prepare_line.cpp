// The prepare line read by each kind of file-upgrade object: the KX16 family's numbered steps and
// the KX12's four words, the step each reaches with which values, and when the BIOS is forced.
#include "upgrade/UpgKx12files.h"
#include "upgrade/UpgFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a step was called with, as one line.
template <class Base>
class Recording : public Base
{
public:
    std::string call;
    int answer = 0;

    int PrepareTelnet(int label, const char* crcFolder) override
    {
        call = "telnet " + std::to_string(label) + " " + (crcFolder ? crcFolder : "(none)");
        return answer;
    }
    int PrepareShell(int count, int label, const char* text, const char* expected) override
    {
        call = "shell " + std::to_string(count) + " " + std::to_string(label) + " " + text + " " + expected;
        return answer;
    }
    int PutChipIni(int label) override
    {
        call = "chip.ini " + std::to_string(label);
        return answer;
    }
    int CheckCrc(const char* part) override
    {
        call = std::string("crc ") + part;
        return answer;
    }
};

// The KX16 family's grammar is the base's: a recording object without any transport.
class Kx16Like : public CUpgFiles
{
public:
    int PutFile(const char*, const char*, int) override { return -1; }
    int UploadPart(const char*, const char*) override { return -1; }
    int Finish() override { return 0; }
};

struct PrepareCase
{
    bool kx12;
    const char* args;  // as the interpreter hands them over: one blank appended
    int stepAnswer;
    const char* call;
    int result;
    bool biosForced;
};

TEST(PrepareLine, EachKindReadsItsOwnWords)
{
    const std::string text60(60, 't');
    const std::string longLine = text60 + " 1 2 > ";
    const PrepareCase cases[] = {
        {false, "1 12 a:\\crc ", 12, "telnet 12 a:\\crc", 12, true},
        {false, "1 12 ", 0, "telnet 12 (none)", 0, false},
        {false, "2 3 7 reset\\n > ", 7, "shell 3 7 reset\\n >", 7, true},
        {false, "2 3 1000 x > ", 1000, "shell 3 1000 x >", 1000, false},
        {false, "3 9 ", 9, "chip.ini 9", 9, true},
        {false, "4 5 web ", -2, "crc web", 5, false},
        {false, "4 5 web ", 3, "crc web", 0, false},
        {false, "9 1 ", 0, "", CUpgFiles::kNotForAdapter, false},
        // The KX12: command text, count, label, answer; never a forced BIOS.
        {true, "reset\\n 3 10 > ", 10, "shell 3 10 reset\\n >", 10, false},
        {true, longLine.c_str(), 0, nullptr, 0, false},
    };
    for (const PrepareCase& c : cases) {
        SCOPED_TRACE(c.args);
        bool bios = !c.biosForced;
        std::string call;
        int r;
        if (c.kx12) {
            Recording<CUpgKx12files> kx;
            kx.answer = c.stepAnswer;
            r = kx.Prepare(c.args, bios);
            call = kx.call;
        } else {
            Recording<Kx16Like> kx;
            kx.answer = c.stepAnswer;
            r = kx.Prepare(c.args, bios);
            call = kx.call;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(bios, c.biosForced);
        // The command text is cut to its 49 characters.
        EXPECT_EQ(call, c.call ? c.call : "shell 1 2 " + text60.substr(0, 49) + " >");
    }
}

TEST(PrepareLine, Kx12DiscOptionNamesTheDrive)
{
    const CUpgKx12files kx;
    EXPECT_EQ(kx.RemoteFolder("C:\\web\\", "NOBIOS DISC:A"), "A:\\web\\");
    EXPECT_EQ(kx.RemoteFolder("C:\\web\\", "NOBIOS"), "C:\\web\\");
    EXPECT_EQ(kx.RemoteFolder("C:\\web\\", "DISC:"), "C:\\web\\");
    EXPECT_FALSE(kx.TakesChipIni());
}

} // namespace
