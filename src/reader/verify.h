// Command t: lists a volume set and verifies every file without writing.
#pragma once

#include <cstdint>

// The exit status: 0 when every file passed its checks, 1 when one failed
// and the run went on past it, 2 when every file passed but only through the
// set's recovery volumes. With --json the set goes out as the document
// (verify_json.h) in place of the listing.
int Verify();
