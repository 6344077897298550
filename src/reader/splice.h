// Command s: rebuilds the stored files in the current directory.
#pragma once

void Splice();
