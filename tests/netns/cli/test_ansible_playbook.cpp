// The fleet playbook of deploy/ansible run by Debian's ansible-core against two sites, each a
// network namespace with a kxsim fleet of its own; the script checks the merged report.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kSkipped = 77;

TEST(AnsiblePlaybook, TwoSitesGiveOneMergedReport)
{
    const auto r = testrun::Run({"bash", std::string(DRAVIST_SOURCE_DIR) + "/tests/netns/cli/ansible_two_sites.sh",
                                 DRAVIST_BIN_DIR, DRAVIST_SOURCE_DIR});
    ASSERT_TRUE(r.started);
    if (r.status == kSkipped) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("merged report: 6 adapters at 2 sites, all OK"), std::string::npos) << r.output;
}

} // namespace
