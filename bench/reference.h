#pragma once

// pelikord-bench --reference PORT=... [SEND=hex] MAXBYTES=n: the reference
// loop, run as its own process like the program. Returns the exit status.
int runReferenceLoop(int argc, char** argv);
