/*
 * Non-fatal expectations let FinishQueued return the link's result even after a failed queue or
 * wait, so the calling test carries on.
 */
#include "LinkSteps.h"

#include "links/GenConnection.h"

#include <gtest/gtest.h>

namespace testenv {

int FinishQueued(CGenConnection& link, int queued)
{
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(link.WaitDone(60000));
    return link.GetResult();
}

void BreakAndClose(CGenConnection& link)
{
    link.SetBreak();
    link.WaitDone(WAIT_INFINITE_MS);
    link.Close();
}

} // namespace testenv
