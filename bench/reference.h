#pragma once

// pelikord-bench --reference PORT=... [SEND=hex] MAXBYTES=n or RUNTIME=ms: the
// reference reader, run as its own process like the program. Returns the exit
// status: 3 after MAXBYTES, 1 after RUNTIME.
int runReferenceReader(int argc, char** argv);
