// Command t: lists a volume set and verifies every file without writing.
#pragma once

void Verify();
