// Command r: rewrites each missing or damaged volume of a set, data or
// recovery, from the others; r -r:k gives a whole set k recovery volumes.
#pragma once

void Repair();
