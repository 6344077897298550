// Command t: lists a volume set and verifies every file without writing.
#pragma once

void Verify();

// What verify does at the points where the walk leaves it to the command.
void ShowVerifyVolume();
void ShowVerifyFile();
