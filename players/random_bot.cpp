// A random legal mover; it never looks at a board.

#include <unistd.h>

#include "strategies.h"

int main() {
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    TBotOptions options;
    options.AskOwnBoard = false;
    options.Name = "random_bot";
    return RunBot([&](const TTurnView& view) { return RandomMove(view, random); }, options);
}
