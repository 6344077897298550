// Command s: rebuilds the stored files in the current directory.
#pragma once

// The exit status: 0 when every file passed its checks, 1 when one failed
// and the run went on past it.
int Splice();
