// Command c: writes a volume set from files.
#pragma once

#include <cstdint>

void Chop();

// Every byte of a volume being written goes in here, through the open
// volume's stream, and with --filter and -r into the recovery rows as well.
// False when the write failed; a command that took the volume and failed
// stops the run.
bool PutIntoVolume(const uint8_t* bytes, int64_t count);
