/*
 * Pins down how CCommandLine reads one command string: which part is the archive path, whether
 * creator mode is asked for, what value follows a key, and how argv becomes that string.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct PathCase { const char* cmd; const char* path; };

TEST(CommandLine, ArchivePath)
{
    // Leading blanks go, a trailing one stays on an unquoted path, and a quote without a partner
    // is kept as text.
    const PathCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"  \"/home/u/my archive.kxa\"", "/home/u/my archive.kxa"},
        {"  /home/u/my archive.kxa ", "/home/u/my archive.kxa "},
        {"\"/one/quote.kxa", "\"/one/quote.kxa"},
        {"x \"a b\" \"c\"", "a b"},
        {"-l:/folder", "-l:/folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(CCommandLine::ArchivePath(c.cmd), c.path) << "[" << c.cmd << "]";
}

TEST(CommandLine, CreatorModeAndKeys)
{
    EXPECT_TRUE(CCommandLine::IsCreatorMode("-l:/in -t:/out.kxa"));
    // The key counts even inside a word.
    EXPECT_TRUE(CCommandLine::IsCreatorMode("x-t:y"));
    EXPECT_FALSE(CCommandLine::IsCreatorMode("-l:/in"));
    std::string v;
    ASSERT_TRUE(CCommandLine::KeyValue("-l:/in -t:/out.kxa extra", "-t:", v));
    EXPECT_EQ(v, "/out.kxa");
    ASSERT_TRUE(CCommandLine::KeyValue("-l:/in -t:/out.kxa", "-l:", v));
    EXPECT_EQ(v, "/in");
    // A key with nothing after it is still found, with an empty value.
    ASSERT_TRUE(CCommandLine::KeyValue("-t:", "-t:", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(CCommandLine::KeyValue("-t:/a", "-l:", v));
}

TEST(CommandLine, JoinsArguments)
{
    const char* argv[] = {"dravist", "-t:/a", "-l:/b"};
    // argv[0] is left out, so the program name alone gives "".
    EXPECT_EQ(CCommandLine::Join(3, const_cast<char**>(argv)), "-t:/a -l:/b");
    EXPECT_EQ(CCommandLine::Join(1, const_cast<char**>(argv)), "");
}

} // namespace
