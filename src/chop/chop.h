// Command c: writes a volume set from files.
#pragma once

void Chop();
