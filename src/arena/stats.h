#pragma once
// Ratings and tests from arena results: Elo from single games or from game pairs, a sequential test on
// game pairs, and maximum-likelihood ratings of several bots. Pure functions; see docs/ARENA.md for the
// formulas. Elo is logistic throughout: score = 1 / (1 + 10^(-elo / 400)).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The logistic Elo curve. EloFromScore(0) is -inf and EloFromScore(1) is +inf.
double EloFromScore(double score);
double ScoreFromElo(double elo);

// Game pairs (one seed, both seats) from bot A's side: Pairs[k] pairs in which A scored k / 2 points
// (a win 1, a draw 0.5).
struct TPentanomial {
    std::array<std::int64_t, 5> Pairs{};
    std::int64_t Count() const;
};

// Single games from bot A's side.
struct TTrinomial {
    std::int64_t Losses = 0, Draws = 0, Wins = 0;
};

struct TEloEstimate {
    // False without games, or when every game (pair) scored the same, all wins and all losses included:
    // there is no spread to measure. Then only Score is set.
    bool Defined = false;
    double Score = 0;                   // mean score per game, 0..1
    double Elo = 0, Low = 0, High = 0;  // Elo of A - B and its 95% interval; an end may be infinite
    double Los = 0;                     // likelihood of superiority, P(A is stronger)
    double StdErrorScore = 0;           // standard error of Score
};
TEloEstimate PentanomialElo(const TPentanomial& pairs);
TEloEstimate TrinomialElo(const TTrinomial& games);

// The sequential probability ratio test of H0: Elo = Elo0 against H1: Elo = Elo1, on game pairs.
struct TSprtParameters {
    double Elo0 = 0, Elo1 = 5, Alpha = 0.05, Beta = 0.05;
};
enum class TSprtDecision { Continue, AcceptH0, AcceptH1 };
struct TSprtState {
    double Llr = 0;               // generalized log-likelihood ratio of H1 to H0
    double Lower = 0, Upper = 0;  // ln(beta / (1 - alpha)), ln((1 - beta) / alpha)
    TSprtDecision Decision = TSprtDecision::Continue;
};
// Parameters outside those ParseSprtParameters accepts give Llr 0 and Continue.
TSprtState Sprt(const TPentanomial& pairs, const TSprtParameters& parameters);

// "elo0=0 elo1=5 alpha=0.05 beta=0.05": keys in any order, separated by spaces or commas, each at most
// once; a missing key keeps its default. Empty with a one-line error naming the bad token.
std::optional<TSprtParameters> ParseSprtParameters(std::string_view text, std::string& error);

// Results between two bots from A's side; any number of entries, for any pairs, either way round.
struct TGameTally {
    int A = 0, B = 0;
    double Wins = 0, Draws = 0, Losses = 0;
};
struct TRatings {
    bool Defined = false;                // false for bad input (Problem says which); Elo etc. then empty
    std::vector<double> Elo, Low, High;  // by bot; 95% intervals
    // The results have no finite maximum-likelihood ratings (a group of bots scored nothing against the
    // others, or no games connect two groups): one virtual draw per bot against a reference at 0 was
    // added. Problem says why.
    bool Prior = false;
    std::string Problem;
};
// Bradley-Terry ratings by maximum likelihood, a draw half a win for each side. Elo has mean 0 over the
// bots, or 0 for bot `anchor` (whose interval is then [0, 0]).
TRatings BradleyTerry(int bots, const std::vector<TGameTally>& games, std::optional<int> anchor = {});
