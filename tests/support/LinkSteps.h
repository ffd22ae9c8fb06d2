#pragma once
// Steps the link tests share around a request: run a queued one to its end, and stop a link
// whatever it still does, so that no worker outlives the test.
class CGenConnection;

namespace testenv {

// Expects the request queued (0) and finished within a minute; answers its result.
int FinishQueued(CGenConnection& link, int queued);
// Breaks off a pending request, waits for the worker to notice, and closes the link.
void BreakAndClose(CGenConnection& link);

} // namespace testenv
