// POSIX entry: the shell has already split the words, so joining argv[1..]
// with single spaces gives the parser the same words.
#include "../platform.h"

#include <string>

int main(int argc, char** argv) {
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) arguments += ' ';
        arguments += argv[i];
    }
    runPelikord(arguments.data());
}
