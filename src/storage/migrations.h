#pragma once

namespace orvane {

class Connection;

// Brings a database of an older release up to the current schema. Every step
// checks first, so a current database is left as it is; a failing step
// reports (log or message box) and the next step runs.
void run_migrations(Connection& conn);

}  // namespace orvane
