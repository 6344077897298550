// Command s: rebuilds the stored files in the current directory.
#pragma once

void Splice();

// What splice does at the points where the walk leaves it to the command.
void ShowSpliceVolume();
void CreateSpliceOutput();
void FinishSpliceOutput();
