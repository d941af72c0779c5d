// The last failure, as the notes ask for it: the windowless Windows program
// tells nobody, and so records nothing.
#include "../lastFailure.h"

const LastFailure& lastFailure() {
    static const LastFailure none;
    return none;
}

std::string groupThatMayUse(const std::string&) { return {}; }
