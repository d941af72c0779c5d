// The program's entry on every platform: the platform hands over the
// argument string, and the run sequence takes it from there.
#include "../platform/platform.h"
#include "runSequence.h"

int main(int argc, char** argv) { runPelikord(processArguments(argc, argv)); }
