// A random legal mover; it never looks at a board. `random_bot --seed N` plays the same moves for the
// same pieces every time, for runs that must repeat; without it each start draws new moves.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "strategies.h"

int main(int argc, char** argv) {
    unsigned seed = std::random_device{}() ^ static_cast<unsigned>(getpid());
    if (argc > 1) {
        char* end = nullptr;
        if (argc == 3 && std::string_view(argv[1]) == "--seed") seed = std::strtoul(argv[2], &end, 10);
        if (end == nullptr || end == argv[2] || *end != '\0') {
            std::fputs("usage: random_bot [--seed N]\n", stderr);
            return 2;
        }
    }
    std::mt19937 random(seed);
    TBotOptions options;
    options.AskOwnBoard = false;
    options.Name = "random_bot";
    return RunBot([&](const TTurnView& view) { return RandomMove(view, random); }, options);
}
