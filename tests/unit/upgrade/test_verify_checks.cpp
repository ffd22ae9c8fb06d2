// The pieces of the check after writing that read no adapter: the names of the checks, and the
// sizes an FTP server's folder listing gives in either of the forms servers write.
#include "upgrade/FtpListing.h"
#include "upgrade/VerifyMode.h"

#include <gtest/gtest.h>

namespace {

TEST(VerifyMode, NamesReadBackAndOthersRefused)
{
    struct Case
    {
        const char* text;
        bool known;
        EVerify mode;
    };
    const Case cases[] = {
        {"none", true, EVerify::None}, {"size", true, EVerify::Size}, {"full", true, EVerify::Full},
        {"FULL", true, EVerify::Full}, {"", false, EVerify::None},    {"sizes", false, EVerify::None},
        {" size", false, EVerify::None}, {"crc", false, EVerify::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EVerify mode = EVerify::None;
        ASSERT_EQ(verifymode::Parse(c.text, mode), c.known);
        if (c.known) {
            EXPECT_EQ(mode, c.mode);
            EXPECT_STRCASEEQ(verifymode::Name(mode), c.text);
        }
    }
}

TEST(FtpListing, SizesOfFilesInBothFormsFoldersAndNoiseLeftOut)
{
    const std::string listing =
        "total 12\r\n"
        "-rw-r--r--   1 owner    group          41 Jan 05 10:00 readme.txt\r\n"
        "drwxr-xr-x   1 owner    group           0 Jan 05 10:00 data\r\n"
        "-rw-r--r--   1 owner    group     4294967296 Jan 05 10:00 Big File.BIN\r\n"
        "-rw-r--r-- 1 0 0 0 Jan  5  2026 empty.bin\n"
        "01-05-27  10:00AM                 2496 INDEX.HTM\r\n"
        "01-05-27  10:00AM       <DIR>          web\r\n"
        "01-05-27  10:00AM                 12 name with  blanks.txt\r\n"
        "-rw-r--r--   1 owner    group         4x1 Jan 05 10:00 bad.txt\r\n"
        "-rw-r--r--   1 owner\r\n"
        "\r\n";
    const ftplisting::Sizes sizes = ftplisting::Parse(listing);
    const ftplisting::Sizes expected = {{"readme.txt", 41},        {"big file.bin", 4294967296ull},
                                        {"empty.bin", 0},          {"index.htm", 2496},
                                        {"name with  blanks.txt", 12}};
    EXPECT_EQ(sizes, expected);
}

} // namespace
