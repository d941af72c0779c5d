#pragma once

// pelikord-bench --reference PORT=... [SEND=hex] MAXBYTES=n or RUNTIME=ms: the
// reference loop, run as its own process like the program. Returns the exit
// status: 3 after MAXBYTES, 1 after RUNTIME.
int runReferenceLoop(int argc, char** argv);
