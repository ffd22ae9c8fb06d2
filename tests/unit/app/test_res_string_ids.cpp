// The names generated with the string table stand for the strings the code means.
#include "app/ResStrings.h"

#include <gtest/gtest.h>

namespace {

TEST(ResStringIds, NamesGiveTheirTexts)
{
    // The number column pins each generated name to its id, so a renumbering fails here even if a
    // text still loads. Ids 103 and 137 share the text "No connection", so comparing texts alone
    // could not tell those two names apart.
    struct Case { int id; int number; const char* text; };
    const Case cases[] = {
        {IDS_STATUS_NO_CONNECTION, 103, "No connection"},
        {IDS_NO_CONNECTION, 137, "No connection"},
        {IDS_LINK_TIMEOUT, 124, "Timeout"},
        {IDS_TIMEOUT, 140, "Timeout !"},
        {IDS_WAIT_SECONDS, 144, "Wait %d sec ..."},
        {IDS_BAD_INI_FILE, 168, "Bad INI file: "},
        {IDS_FOUND_ADAPTERS, 218, "Found %d adapters"},
        {IDS_SET_MODE_NORMAL_RESULT, 283, "Set mode 'normal': result %d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id, c.number) << c.text;
        EXPECT_EQ(LoadResString(c.id), c.text);
    }
}

} // namespace
