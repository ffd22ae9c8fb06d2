// libcurl is not in the process until the FTP link's first use, and then every function the link
// calls reaches the library with its arguments as given: values of each kind of option (number,
// text, callback, large size) pass through, a bad one is refused by libcurl itself, and a transfer
// runs its callbacks.
#include "TestEnv.h"
#include "links/CurlLib.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool CurlMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

TEST(CurlLib, LoadedAtTheFirstUseAndCalledThrough)
{
    // First, before anything of this process used it.
    EXPECT_FALSE(CurlMapped());
    std::string why;
    ASSERT_TRUE(curllib::Load(&why)) << why;
    EXPECT_TRUE(CurlMapped());
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);

    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    struct Case
    {
        const char* what;
        CURLcode got, want;
    };
    const Case cases[] = {
        {"number", curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L), CURLE_OK},
        {"bad number", curl_easy_setopt(easy, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT},
        {"large size", curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK},
        {"bad large size", curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(-5)),
         CURLE_BAD_FUNCTION_ARGUMENT},
        {"bad text", curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "no-such-protocol"), CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    testenv::ScratchDir dir;
    const std::string body = "bytes through the loaded library\n";
    ASSERT_TRUE(testenv::WriteFile(dir / "f.txt", body));
    std::string got;
    const std::string url = "file://" + (dir / "f.txt");
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "file"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
    EXPECT_EQ(got, body);
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
    curl_easy_cleanup(easy);

    curl_slist* list = curl_slist_append(nullptr, "NOOP");
    ASSERT_NE(list, nullptr);
    list = curl_slist_append(list, "PWD");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->data, "PWD");
    curl_slist_free_all(list);
}

}  // namespace
