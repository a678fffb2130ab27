// Places each piece where the classic hand-tuned evaluation of the resulting board is best.

#include "strategies.h"

int main() {
    TBotOptions options;
    options.Name = "greedy_bot";
    return RunBot(GreedyMove, options);
}
