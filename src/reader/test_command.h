// Command t: lists a volume set and verifies every file without writing.
#pragma once

void Test();

// What test does at the points where the walk leaves it to the command.
void ShowTestVolume();
void ShowTestFile();
