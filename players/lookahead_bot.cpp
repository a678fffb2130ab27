// Looks one piece ahead with an expectation over the next piece's kind, and values garbage sent.

#include "strategies.h"

int main() {
    TBotOptions options;
    options.Name = "lookahead_bot";
    return RunBot([](const TTurnView& view) { return LookaheadMove(view); }, options);
}
