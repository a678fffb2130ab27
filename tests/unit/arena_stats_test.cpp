/*
 * Tests the match statistics of arena/stats.h: the Elo curve, estimates with intervals from pair
 * and game counts, the sequential test and its parameter parser, and ratings of several bots.
 * Expected values are mostly worked out again by another route, such as a closed form, an
 * approximation or a brute-force search for the maximum likelihood, so that an error in the
 * library is not repeated in its test. The score and Elo conversions are checked first, because
 * many later expectations are built with them. Literal numbers back up some of the formulas. The
 * tests share only constants and pure helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "arena/stats.h"

namespace {
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double Z95 = 1.959963984540054;
// Elo per unit of log odds, about 173.7: a score of 1 / (1 + 10^(-d / 400)) equals 1 / (1 + e^(-d
// / 173.7)).
const double EloPerNatural = 400 / std::log(10.0);

// The maximum of a concave function by repeatedly zooming a grid onto its best point.
std::vector<double> ZoomMaximum(const std::function<double(const std::vector<double>&)>& f,
                                std::vector<double> center, double width) {
    const std::size_t dims = center.size();
    // Ten steps give 11 values per axis, from center - width to center + width. Index 5 is the
    // center itself, as 2 * 5 / 10 - 1 = 0.
    const int steps = 10;
    // The next grid reaches 2.5 cells of this one to each side, so a peak between grid points
    // stays in range. All rounds together move less than twice the first width along an axis, so
    // the caller's center and width must put the maximum within that. A width of 0.2 takes 31
    // rounds, 1000 takes 44.
    for (; width > 1e-10; width *= 0.5) {
        std::vector<double> best = center, point(dims);
        // Starting from the center's own value means a round can never end on a worse point; on a
        // tie the center stays.
        double bestValue = f(center);
        std::vector<int> index(dims, 0);
        while (true) {
            for (std::size_t d = 0; d < dims; ++d)
                point[d] = center[d] + width * (2.0 * index[d] / steps - 1);
            if (const double v = f(point); v > bestValue) {
                bestValue = v;
                best = point;
            }
            // Counts through the grid like an odometer: a digit past 10 goes back to 0 and carries
            // into the next. When the carry runs off the end, all 11^dims points have been tried,
            // 1331 for three dimensions.
            std::size_t d = 0;
            while (d < dims && ++index[d] > steps) index[d++] = 0;
            if (d == dims) break;
        }
        // Moved only after the full scan, since every point of the grid is placed relative to the
        // center.
        center = best;
    }
    return center;
}

TEST(EloCurveTest, IsTheLogisticCurveBothWays) {
    struct TCase {
        double Score, Elo;
    };
    // Elo is 400 times the decimal log of the odds s / (1 - s): 10/11 has odds 10 and gives 400,
    // 0.75 has odds 3, and 0.2 has odds 1/4.
    for (const TCase c : {TCase{0.5, 0}, TCase{10.0 / 11, 400}, TCase{1.0 / 11, -400},
                          TCase{0.75, 400 * std::log10(3.0)}, TCase{0.2, -400 * std::log10(4.0)}}) {
        EXPECT_NEAR(EloFromScore(c.Score), c.Elo, 1e-9) << c.Score;
        EXPECT_NEAR(ScoreFromElo(c.Elo), c.Score, 1e-12) << c.Elo;
    }
    // Exact comparison is needed here: infinity minus infinity is NaN, which is within no
    // tolerance.
    EXPECT_EQ(EloFromScore(1), Inf);
    EXPECT_EQ(EloFromScore(0), -Inf);
}

// The example of docs/ARENA.md: 10 pairs, A scoring 0, 0.5, 1, 1.5 and 2 points in 1, 1, 4, 3 and 1 of them.
const TPentanomial Worked{{1, 1, 4, 3, 1}};

TEST(PentanomialEloTest, WorkedExample) {
    const TEloEstimate e = PentanomialElo(Worked);
    ASSERT_TRUE(e.Defined);
    // Per-game pair scores 0 .25 .5 .75 1: mean 5.5 / 10; squared deviations .3025 .09 .0025 .04 .2025.
    EXPECT_NEAR(e.Score, 0.55, 1e-12);
    // The squared deviations sum to 0.725, so the variance is 0.0725. It is divided by the 10
    // pairs, not by 9; the standard error then divides by 10 once more and comes to about 0.0851.
    const double variance = (0.3025 + 0.09 + 4 * 0.0025 + 3 * 0.04 + 0.2025) / 10;
    EXPECT_NEAR(e.StdErrorScore, std::sqrt(variance / 10), 1e-12);
    EXPECT_NEAR(e.Elo, 400 * std::log10(0.55 / 0.45), 1e-9);
    EXPECT_NEAR(e.Elo, 34.86, 0.005);
    // The interval is taken on the score and its ends are then put through the curve, so it is not
    // centered on the Elo value: 34.86 lies 117.6 above the low end and 126.5 below the high end.
    EXPECT_NEAR(e.Low, EloFromScore(0.55 - Z95 * std::sqrt(variance / 10)), 1e-9);
    EXPECT_NEAR(e.Low, -82.75, 0.005);
    EXPECT_NEAR(e.High, 161.39, 0.005);
    // The normal probability that the true score is above one half: 0.05 / 0.0851 is 0.587
    // standard errors, which gives 0.7215.
    EXPECT_NEAR(e.Los, 0.7215, 5e-5);
}

TEST(PentanomialEloTest, EvenPairsAreSymmetricAroundZero) {
    const TEloEstimate e = PentanomialElo(TPentanomial{{1, 2, 4, 2, 1}});
    ASSERT_TRUE(e.Defined);
    EXPECT_NEAR(e.Score, 0.5, 1e-12);
    // Two pairs deviate by 0.5 and four by 0.25, so the variance is (2 * 0.25 + 4 * 0.0625) / 10 =
    // 0.075.
    EXPECT_NEAR(e.StdErrorScore, std::sqrt(0.075 / 10), 1e-12);
    EXPECT_NEAR(e.Elo, 0, 1e-9);
    EXPECT_NEAR(e.Low, -e.High, 1e-9);
    EXPECT_NEAR(e.Los, 0.5, 1e-12);
}

// Every seed won from one seat and lost from the other: the games vary, the pairs do not. The pairs
// carry no evidence of a difference; the same games taken one by one would.
TEST(PentanomialEloTest, UsesTheSpreadOfPairsNotOfGames) {
    const TEloEstimate pairs = PentanomialElo(TPentanomial{{0, 0, 10, 0, 0}});
    // Ten equal pair scores have no variance, so there is no interval to give, though the score
    // itself is still reported.
    EXPECT_FALSE(pairs.Defined);
    EXPECT_NEAR(pairs.Score, 0.5, 1e-12);
    const TEloEstimate games = TrinomialElo(TTrinomial{.Losses = 10, .Draws = 0, .Wins = 10});
    ASSERT_TRUE(games.Defined);
    // The same 20 games as single results deviate by 0.5 each, which is a variance of 0.25 over 20
    // games.
    EXPECT_NEAR(games.StdErrorScore, std::sqrt(0.25 / 20), 1e-12);

    // Pairs won by one seat's luck give a wider interval than the games alone suggest.
    const TEloEstimate correlated = PentanomialElo(TPentanomial{{3, 0, 4, 0, 3}});
    const TEloEstimate single = TrinomialElo(TTrinomial{.Losses = 10, .Draws = 0, .Wins = 10});
    // Six of the ten pairs deviate by 0.5: 6 * 0.25 / 10 = 0.15. The error is 0.122 against 0.112
    // for the 20 games counted singly.
    EXPECT_NEAR(correlated.StdErrorScore, std::sqrt(0.15 / 10), 1e-12);
    EXPECT_GT(correlated.StdErrorScore, single.StdErrorScore);
}

TEST(PentanomialEloTest, NoSpreadLeavesOnlyTheScore) {
    struct TCase {
        TPentanomial Pairs;
        double Score;
    };
    // The first case has no pairs at all and must give a score of 0 rather than the NaN of 0 / 0.
    // The others put all pairs in one cell.
    for (const TCase& c : {TCase{{{0, 0, 0, 0, 0}}, 0}, TCase{{{0, 0, 0, 0, 7}}, 1},
                           TCase{{{7, 0, 0, 0, 0}}, 0}, TCase{{{0, 0, 0, 3, 0}}, 0.75}}) {
        const TEloEstimate e = PentanomialElo(c.Pairs);
        EXPECT_FALSE(e.Defined) << c.Score;
        EXPECT_EQ(e.Score, c.Score);
        // Elo stays 0 even for a score of 1, where the curve itself would give infinity, so a
        // caller has to look at Defined before using it.
        EXPECT_EQ(e.Elo, 0);
        EXPECT_EQ(e.StdErrorScore, 0);
    }
}

TEST(TrinomialEloTest, MeanVarianceIntervalAndLos) {
    // 6 wins, 2 draws, 2 losses: mean .7, variance (6 * .09 + 2 * .04 + 2 * .49) / 10 = .16.
    const TEloEstimate e = TrinomialElo(TTrinomial{.Losses = 2, .Draws = 2, .Wins = 6});
    ASSERT_TRUE(e.Defined);
    const double se = std::sqrt(0.16 / 10);
    EXPECT_NEAR(e.Score, 0.7, 1e-12);
    EXPECT_NEAR(e.StdErrorScore, se, 1e-12);
    EXPECT_NEAR(e.Elo, 400 * std::log10(7.0 / 3), 1e-9);
    EXPECT_NEAR(e.Low, EloFromScore(0.7 - Z95 * se), 1e-9);
    EXPECT_NEAR(e.High, EloFromScore(0.7 + Z95 * se), 1e-9);
    // The normal distribution function written with erfc: Phi(z) = erfc(-z / sqrt 2) / 2, here
    // with z = 0.2 / 0.1265 = 1.58, or about 0.943.
    EXPECT_NEAR(e.Los, 0.5 * std::erfc(-0.2 / se / std::numbers::sqrt2), 1e-12);
    EXPECT_GT(e.Los, 0.9);

    // 9 wins in 10: the score's interval passes 1, so the Elo interval has no upper end.
    const TEloEstimate lopsided = TrinomialElo(TTrinomial{.Losses = 1, .Draws = 0, .Wins = 9});
    ASSERT_TRUE(lopsided.Defined);
    // The standard error is sqrt(0.09 / 10) = 0.095, so the upper score would be 0.9 + 0.186 =
    // 1.086, where the odds have no meaning.
    EXPECT_EQ(lopsided.High, Inf);
    EXPECT_NEAR(lopsided.Low, EloFromScore(0.9 - Z95 * std::sqrt(0.09 / 10)), 1e-9);

    const TEloEstimate allDraws = TrinomialElo(TTrinomial{.Losses = 0, .Draws = 4, .Wins = 0});
    EXPECT_FALSE(allDraws.Defined);
    EXPECT_EQ(allDraws.Score, 0.5);
    EXPECT_FALSE(TrinomialElo(TTrinomial{.Losses = 0, .Draws = 0, .Wins = 3}).Defined);
}

// log L of the best distribution over the pair scores with the given mean, found by searching the
// distributions directly: p0, p1, p2 free, p3 and p4 from the sum and the mean.
double BestLogLikelihood(const TPentanomial& pairs, double mean) {
    // Solves p3 + p4 = rest and 0.75 p3 + p4 = restMean for p4. With v all 0.2 and mean 0.5, rest
    // is 0.4 and restMean 0.35, so p4 = (0.35 - 0.3) / 0.25 = 0.2 and p3 = 0.2, the uniform
    // distribution.
    const auto logLikelihood = [&](const std::vector<double>& v) {
        const double rest = 1 - v[0] - v[1] - v[2], restMean = mean - 0.25 * v[1] - 0.5 * v[2];
        const double p4 = (restMean - 0.75 * rest) / 0.25;
        const std::array<double, 5> p{v[0], v[1], v[2], rest - p4, p4};
        double sum = 0;
        for (int k = 0; k < 5; ++k) {
            // Keeps the search among real distributions. It also keeps an empty cell from
            // computing 0 * log(0), which is NaN.
            if (p[k] <= 0) return -Inf;
            sum += static_cast<double>(pairs.Pairs[k]) * std::log(p[k]);
        }
        return sum;
    };
    const std::vector<double> best = ZoomMaximum(logLikelihood, {0.2, 0.2, 0.2}, 0.2);
    return logLikelihood(best);
}

TEST(SprtTest, BoundsFromAlphaAndBeta) {
    const TSprtState even = Sprt(Worked, TSprtParameters{});
    EXPECT_NEAR(even.Lower, std::log(0.05 / 0.95), 1e-12);
    EXPECT_NEAR(even.Upper, std::log(0.95 / 0.05), 1e-12);
    // Alpha and beta differ here so that swapping them would show: the bounds are about -4.50 and
    // 2.29, while the defaults give -2.94 and 2.94.
    const TSprtState uneven = Sprt(Worked, TSprtParameters{.Elo0 = 0, .Elo1 = 5, .Alpha = 0.1, .Beta = 0.01});
    EXPECT_NEAR(uneven.Lower, std::log(0.01 / 0.9), 1e-12);
    EXPECT_NEAR(uneven.Upper, std::log(0.99 / 0.1), 1e-12);
}

TEST(SprtTest, LlrIsTheRatioOfTheBestConstrainedLikelihoods) {
    struct TCase {
        TPentanomial Pairs;
        TSprtParameters Parameters;
    };
    for (const TCase& c : {TCase{Worked, {}}, TCase{{{2, 3, 5, 6, 4}}, {.Elo0 = -10, .Elo1 = 30}},
                           TCase{{{5, 9, 14, 6, 2}}, {.Elo0 = 0, .Elo1 = 10}}}) {
        // Each hypothesis fixes only the mean score, so each gets the likelihood of the best
        // distribution having that mean. The difference of the two logs is the log of their ratio.
        const double expected = BestLogLikelihood(c.Pairs, ScoreFromElo(c.Parameters.Elo1)) -
                                BestLogLikelihood(c.Pairs, ScoreFromElo(c.Parameters.Elo0));
        // The tolerance can be tight because every cell in these cases holds at least one pair, so
        // no virtual pairs disturb the comparison.
        EXPECT_NEAR(Sprt(c.Pairs, c.Parameters).Llr, expected, 1e-7) << c.Parameters.Elo1;
    }
    // The value docs/ARENA.md gives.
    EXPECT_NEAR(Sprt(Worked, {}).Llr, 0.0425, 5e-5);
}

TEST(SprtTest, TwoCellsHaveTheBinomialRatio) {
    // Pairs of two wins or two losses only: the best distribution with mean s puts s on 1 and 1 - s on 0
    // (up to the virtual pairs in the empty cells).
    const TSprtParameters p{.Elo0 = -100, .Elo1 = 100};
    const double s0 = ScoreFromElo(-100), s1 = ScoreFromElo(100);
    // With s0 = 0.36 and s1 = 0.64 a won pair adds 0.576 and a lost pair takes away as much, so 6
    // against 4 leaves about 1.15.
    const double expected = 6 * std::log(s1 / s0) + 4 * std::log((1 - s1) / (1 - s0));
    // Much looser than the other LLR checks, to leave room for the virtual pairs in the three
    // empty cells.
    EXPECT_NEAR(Sprt(TPentanomial{{4, 0, 0, 0, 6}}, p).Llr, expected, 2e-3);
    EXPECT_NEAR(Sprt(TPentanomial{{6, 0, 0, 0, 4}}, p).Llr, -expected, 2e-3);
}

TEST(SprtTest, MirroredResultsAndHypothesesNegateTheLlr) {
    // Worked read backwards, that is, the same pairs seen from the other side. The hypotheses -5
    // and 15 become 5 and -15, and because Elo0 must be the smaller they also change places, which
    // is what flips the sign.
    const TPentanomial mirrored{{1, 3, 4, 1, 1}};
    const double llr = Sprt(Worked, {.Elo0 = -5, .Elo1 = 15}).Llr;
    // Without this, an LLR of 0 on both sides would pass the mirror check.
    EXPECT_NE(llr, 0);
    EXPECT_NEAR(Sprt(mirrored, {.Elo0 = -15, .Elo1 = 5}).Llr, -llr, 1e-9);
}

TEST(SprtTest, AgreesWithTheNormalApproximationOnManyPairs) {
    for (const TPentanomial& pairs :
         {TPentanomial{{400, 2500, 5000, 2600, 450}}, TPentanomial{{300, 2000, 7000, 2100, 310}}}) {
        double count = 0, sum = 0, squares = 0;
        for (int k = 0; k < 5; ++k) {
            count += static_cast<double>(pairs.Pairs[k]);
            sum += static_cast<double>(pairs.Pairs[k]) * k / 4;
            // The 4.0 matters: k / 4 in integers would be 0 for every k below 4. The line above is
            // fine without it because its product is already a double.
            squares += static_cast<double>(pairs.Pairs[k]) * (k / 4.0) * (k / 4.0);
        }
        const double variance = squares / count - (sum / count) * (sum / count);
        const double s0 = ScoreFromElo(0), s1 = ScoreFromElo(5);
        // The log ratio of two normal distributions with the same variance and means s0 and s1. It
        // is positive when the mean score lies above the midpoint of s0 and s1: the first case
        // gives about 1.57, the second about -2.5.
        const double approximation = (s1 - s0) * (2 * sum - count * (s0 + s1)) / (2 * variance);
        const double llr = Sprt(pairs, {}).Llr;
        // The next check is relative to the approximation and would mean little for a value near
        // 0.
        EXPECT_GT(std::abs(llr), 0.5);
        EXPECT_NEAR(llr, approximation, 0.01 * std::abs(approximation));
    }
}

TEST(SprtTest, AllWinsAcceptH1AfterAFewPairs) {
    // Each pair of two wins multiplies the likelihood ratio by s1 / s0.
    const TSprtParameters p{.Elo0 = 0, .Elo1 = 20};
    const TSprtState start = Sprt(TPentanomial{{0, 0, 0, 0, 1}}, p);
    const double perPair = std::log(ScoreFromElo(20) / 0.5);
    EXPECT_NEAR(start.Llr, perPair, 1e-3);
    // One won pair adds ln(0.52875 / 0.5) = 0.0559 and the upper bound is 2.944, so 53 pairs are
    // needed.
    const auto needed = static_cast<std::int64_t>(std::ceil(start.Upper / perPair));
    EXPECT_LT(needed, 60);
    // The counts stay a little off the exact crossing, 51 and 54 rather than 52 and 53, so the
    // small effect of the virtual pairs cannot change the decision.
    EXPECT_EQ(Sprt(TPentanomial{{0, 0, 0, 0, needed - 2}}, p).Decision, TSprtDecision::Continue);
    EXPECT_EQ(Sprt(TPentanomial{{0, 0, 0, 0, needed + 1}}, p).Decision, TSprtDecision::AcceptH1);
    // A lost pair counts slightly more than a won one, ln(0.47125 / 0.5) = -0.059, so 54 of them
    // reach -3.2, past the lower bound of -2.944.
    EXPECT_EQ(Sprt(TPentanomial{{needed + 1, 0, 0, 0, 0}}, p).Decision, TSprtDecision::AcceptH0);
}

TEST(SprtTest, EvenResultsDriftToH0) {
    // The mean is Elo0's score: the LLR is -n KL(q || p1), about -n (s1 - s0)^2 / (2 * .075) per pair.
    const TSprtParameters p{.Elo0 = 0, .Elo1 = 10};
    // About -0.00138 per pair: 100 pairs come to -0.14, far from either bound, and the 3000 pairs
    // below to -4.1, past the lower bound of -2.94.
    const double perPair = -std::pow(ScoreFromElo(10) - 0.5, 2) / (2 * 0.075);
    const TSprtState hundred = Sprt(TPentanomial{{10, 20, 40, 20, 10}}, p);
    EXPECT_EQ(hundred.Decision, TSprtDecision::Continue);
    EXPECT_NEAR(hundred.Llr, 100 * perPair, 0.02 * std::abs(100 * perPair));
    EXPECT_EQ(Sprt(TPentanomial{{300, 600, 1200, 600, 300}}, p).Decision, TSprtDecision::AcceptH0);

    const TSprtState none = Sprt(TPentanomial{}, p);
    // With no pairs there is no evidence either way, so the ratio is exactly neutral.
    EXPECT_EQ(none.Llr, 0);
    EXPECT_EQ(none.Decision, TSprtDecision::Continue);
}

TEST(SprtTest, BadParametersNeverDecide) {
    // Three kinds of unusable input: hypotheses that do not differ, an alpha of 0, which would
    // make the upper bound infinite, and a beta at its excluded limit of 0.5.
    for (const TSprtParameters& p :
         {TSprtParameters{.Elo0 = 5, .Elo1 = 5}, TSprtParameters{.Alpha = 0}, TSprtParameters{.Beta = 0.5}}) {
        // A thousand won pairs would accept H1 under the default parameters, at about 0.0143 each,
        // so Continue can only come from the refusal.
        const TSprtState s = Sprt(TPentanomial{{0, 0, 0, 0, 1000}}, p);
        EXPECT_EQ(s.Decision, TSprtDecision::Continue);
        EXPECT_EQ(s.Llr, 0);
    }
}

TEST(ParseSprtParametersTest, KeysInAnyOrderWithDefaults) {
    struct TCase {
        const char* Text;
        TSprtParameters Expected;
    };
    // Spaces, commas and tabs all separate, and runs of them count as one. Keys left out keep
    // their defaults, which the second case spells out.
    for (const TCase& c :
         {TCase{"", {}}, TCase{"elo0=0 elo1=5 alpha=0.05 beta=0.05", {}},
          TCase{"beta=0.1,alpha=0.02 elo1=1e1", {.Elo0 = 0, .Elo1 = 10, .Alpha = 0.02, .Beta = 0.1}},
          TCase{" ,elo0=-3,, elo1=-0.5\t", {.Elo0 = -3, .Elo1 = -0.5}}}) {
        std::string error;
        const auto p = ParseSprtParameters(c.Text, error);
        // Stops the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(p) << c.Text << ": " << error;
        EXPECT_EQ(p->Elo0, c.Expected.Elo0) << c.Text;
        EXPECT_EQ(p->Elo1, c.Expected.Elo1) << c.Text;
        EXPECT_EQ(p->Alpha, c.Expected.Alpha) << c.Text;
        EXPECT_EQ(p->Beta, c.Expected.Beta) << c.Text;
    }
}

TEST(ParseSprtParametersTest, ErrorsNameTheBadToken) {
    struct TCase {
        const char* Text;
        const char* Error;
    };
    // Keys are case-sensitive, and the whole token is quoted in the message. The elo1=-2 case is
    // compared with the default elo0, and elo1=3 elo0=3 shows that the order of the two is judged
    // with both values known, whichever comes first.
    for (const TCase& c : {
             TCase{"elo0=0 gamma=1", "\"gamma=1\": unknown key (elo0, elo1, alpha, beta)"},
             TCase{"ELO0=1", "\"ELO0=1\": unknown key (elo0, elo1, alpha, beta)"},
             TCase{"elo0", "\"elo0\": expected key=value"},
             TCase{"elo0=abc", "\"elo0=abc\": not a number"},
             TCase{"elo1=", "\"elo1=\": not a number"},
             TCase{"elo1=5x", "\"elo1=5x\": not a number"},
             TCase{"elo1=inf", "\"elo1=inf\": not a number"},
             TCase{"elo0=nan", "\"elo0=nan\": not a number"},
             TCase{"alpha=0.5", "\"alpha=0.5\": alpha must be between 0 and 0.5, both excluded"},
             TCase{"beta=0", "\"beta=0\": beta must be between 0 and 0.5, both excluded"},
             TCase{"alpha=-0.1", "\"alpha=-0.1\": alpha must be between 0 and 0.5, both excluded"},
             TCase{"elo1=-2", "\"elo1=-2\": elo1 must be greater than elo0 (0)"},
             TCase{"elo1=3 elo0=3", "\"elo1=3\": elo1 must be greater than elo0 (3)"},
             TCase{"elo0=1 elo0=2", "\"elo0=2\": elo0 given twice"},
         }) {
        std::string error;
        EXPECT_FALSE(ParseSprtParameters(c.Text, error)) << c.Text;
        EXPECT_EQ(error, c.Error) << c.Text;
    }
}

// log L of results in Elo, written out from the model.
double LogLikelihood(const std::vector<TGameTally>& games, const std::vector<double>& elo) {
    double sum = 0;
    for (const TGameTally& g : games) {
        const double p = ScoreFromElo(elo[g.A] - elo[g.B]);
        // A draw counts as half a win and half a loss: 5 wins, 2 draws and 1 loss give 6 log p + 2
        // log(1 - p).
        sum += (g.Wins + g.Draws / 2) * std::log(p) + (g.Losses + g.Draws / 2) * std::log(1 - p);
    }
    return sum;
}

TEST(BradleyTerryTest, TwoBotsHaveTheClosedForm) {
    // Entries both ways round add up: bot 0 has 6 wins, 4 draws and 2 losses against bot 1, score 2/3.
    const std::vector<TGameTally> games{{.A = 0, .B = 1, .Wins = 5, .Draws = 2, .Losses = 1},
                                        {.A = 1, .B = 0, .Wins = 1, .Draws = 2, .Losses = 1}};
    // Odds of 2 to 1, about 120.4 Elo.
    const double difference = EloFromScore(2.0 / 3);
    // The information in the difference is n p (1 - p) per natural unit squared.
    const double se = EloPerNatural / std::sqrt(12 * (2.0 / 3) * (1.0 / 3));

    const TRatings mean = BradleyTerry(2, games);
    ASSERT_TRUE(mean.Defined) << mean.Problem;
    EXPECT_FALSE(mean.Prior);
    // Without an anchor the ratings average 0, so two bots share the difference equally, and each
    // carries half of its error too.
    EXPECT_NEAR(mean.Elo[0], difference / 2, 1e-7);
    EXPECT_NEAR(mean.Elo[1], -difference / 2, 1e-7);
    EXPECT_NEAR(mean.High[0] - mean.Elo[0], Z95 * se / 2, 1e-6);
    EXPECT_NEAR(mean.Elo[1] - mean.Low[1], Z95 * se / 2, 1e-6);

    const TRatings anchored = BradleyTerry(2, games, 1);
    ASSERT_TRUE(anchored.Defined) << anchored.Problem;
    EXPECT_EQ(anchored.Elo[1], 0);
    // The anchor is 0 by definition and has no uncertainty; the other bot then carries the whole
    // error of the difference.
    EXPECT_EQ(anchored.Low[1], 0);
    EXPECT_EQ(anchored.High[1], 0);
    EXPECT_NEAR(anchored.Elo[0], difference, 1e-7);
    EXPECT_NEAR(anchored.High[0] - anchored.Elo[0], Z95 * se, 1e-6);
}

TEST(BradleyTerryTest, ThreeBotsMatchTheLikelihoodSearchedDirectly) {
    const std::vector<TGameTally> games{{.A = 0, .B = 1, .Wins = 7, .Draws = 3, .Losses = 2},
                                        {.A = 1, .B = 2, .Wins = 4, .Draws = 1, .Losses = 5},
                                        {.A = 2, .B = 0, .Wins = 1, .Draws = 2, .Losses = 6},
                                        {.A = 0, .B = 2, .Wins = 2, .Draws = 0, .Losses = 1}};
    // Bot 0 at 0: the best bots 1 and 2 on a grid, and the curvature there by finite differences.
    const auto f = [&](const std::vector<double>& v) { return LogLikelihood(games, {0, v[0], v[1]}); };
    const std::vector<double> best = ZoomMaximum(f, {0, 0}, 1000);
    // In Elo: small against the 173.7 scale of the curve, yet large enough that the second
    // differences do not drown in rounding.
    const double h = 0.5;
    const auto at = [&](double dx, double dy) { return f({best[0] + dx, best[1] + dy}); };
    const double f00 = at(0, 0);
    // a, d and b are the negated second derivatives of the log likelihood, the information matrix
    // [a b; b d]. Its inverse is the covariance of the two ratings.
    const double a = -(at(h, 0) - 2 * f00 + at(-h, 0)) / (h * h);
    const double d = -(at(0, h) - 2 * f00 + at(0, -h)) / (h * h);
    const double b = -(at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
    const double det = a * d - b * b;
    const double var1 = d / det, var2 = a / det, cov12 = -b / det;

    const TRatings anchored = BradleyTerry(3, games, 0);
    ASSERT_TRUE(anchored.Defined) << anchored.Problem;
    EXPECT_FALSE(anchored.Prior);
    EXPECT_NEAR(anchored.Elo[1], best[0], 1e-5);
    EXPECT_NEAR(anchored.Elo[2], best[1], 1e-5);
    // Looser than the rating checks, because the finite differences are themselves approximate.
    EXPECT_NEAR(anchored.High[1] - anchored.Elo[1], Z95 * std::sqrt(var1), 1e-3);
    EXPECT_NEAR(anchored.High[2] - anchored.Elo[2], Z95 * std::sqrt(var2), 1e-3);

    // Mean 0: the same differences; bot 0's rating is -(e1 + e2) / 3 with variance (v1 + v2 + 2 c) / 9.
    const TRatings mean = BradleyTerry(3, games);
    ASSERT_TRUE(mean.Defined) << mean.Problem;
    EXPECT_NEAR(mean.Elo[0] + mean.Elo[1] + mean.Elo[2], 0, 1e-9);
    EXPECT_NEAR(mean.Elo[1] - mean.Elo[0], best[0], 1e-5);
    EXPECT_NEAR(mean.Elo[2] - mean.Elo[0], best[1], 1e-5);
    // Uses cov12 as well: both ratings are measured from bot 0, so their errors are not
    // independent.
    EXPECT_NEAR(mean.High[0] - mean.Elo[0], Z95 * std::sqrt((var1 + var2 + 2 * cov12) / 9), 1e-3);
}

TEST(BradleyTerryTest, PriorWhenNoFiniteMaximum) {
    struct TCase {
        int Bots;
        std::vector<TGameTally> Games;
        const char* Problem;
    };
    const char* Added = ": one virtual draw per bot against a reference at 0 added";
    // In the first two cases one group took no points from the other, so pushing them apart raises
    // the likelihood without end. In the last two no games link the groups, so the gap between
    // them has no effect on it.
    for (const TCase& c : {
             TCase{3,
                   {{.A = 0, .B = 1, .Wins = 3},
                    {.A = 2, .B = 0, .Losses = 2},
                    {.A = 1, .B = 2, .Wins = 1, .Losses = 1}},
                   "bots 1, 2 scored nothing against bot 0"},
             TCase{3,
                   {{.A = 0, .B = 1, .Wins = 2, .Losses = 1},
                    {.A = 2, .B = 0, .Losses = 2},
                    {.A = 1, .B = 2, .Wins = 1}},
                   "bot 2 scored nothing against bots 0, 1"},
             TCase{4,
                   {{.A = 0, .B = 1, .Wins = 1, .Losses = 1}, {.A = 3, .B = 2, .Draws = 2}},
                   "no games connect bots 0, 1 with bots 2, 3"},
             TCase{2, {}, "no games connect bot 0 with bot 1"},
         }) {
        const TRatings r = BradleyTerry(c.Bots, c.Games);
        // Stops here on failure, as the loop below indexes the rating vectors.
        ASSERT_TRUE(r.Defined) << c.Problem;
        EXPECT_TRUE(r.Prior) << c.Problem;
        EXPECT_EQ(r.Problem, std::string(c.Problem) + Added);
        for (int i = 0; i < c.Bots; ++i) {
            EXPECT_TRUE(std::isfinite(r.Elo[i]) && std::isfinite(r.Low[i]) && std::isfinite(r.High[i]));
            EXPECT_LT(r.Low[i], r.Elo[i]);
        }
    }
}

TEST(BradleyTerryTest, PriorIsOneDrawAgainstAReferenceAtZero) {
    // By symmetry the ratings are t, -t (two bots) or t, 0, -t (a chain of three) in natural units, where
    // bot 0's points against bot 1 and its half point against the reference balance:
    // w s(-d t) + (s(-t) - s(t)) / 2 = 0, with s the logistic function and d = 2 or 1.
    const auto s = [](double x) { return 1 / (1 + std::exp(-x)); };
    // Bisection: the balance is positive at t = 0 and falls as t grows, so a positive value moves
    // the low end up. 200 halvings of a range of 50 go past the precision of a double.
    const auto solve = [&](double wins, double d) {
        double low = 0, high = 50;
        for (int i = 0; i < 200; ++i) {
            const double t = (low + high) / 2;
            (wins * s(-d * t) + (s(-t) - s(t)) / 2 > 0 ? low : high) = t;
        }
        return low * EloPerNatural;
    };

    // The two bots lie 2t apart, hence d = 2. The solution is t = 1.17, about 203 Elo.
    const double two = solve(3, 2);
    const TRatings r = BradleyTerry(2, {{.A = 0, .B = 1, .Wins = 3}});
    ASSERT_TRUE(r.Defined);
    EXPECT_TRUE(r.Prior);
    EXPECT_NEAR(r.Elo[0], two, 1e-6);
    EXPECT_NEAR(r.Elo[1], -two, 1e-6);
    // With an anchor the level is moved, not refitted.
    const TRatings anchored = BradleyTerry(2, {{.A = 0, .B = 1, .Wins = 3}}, 1);
    // Both ratings shift by the same amount, from two and -two to 2 * two and 0. The gap is the
    // one found with the reference at the unanchored zero.
    EXPECT_NEAR(anchored.Elo[0], 2 * two, 1e-6);
    EXPECT_EQ(anchored.Elo[1], 0);

    // Ten million wins each: far out on the curve, where the chance of a loss is all that is left.
    const double chain = solve(1e7, 1);
    const TRatings far = BradleyTerry(3, {{.A = 0, .B = 1, .Wins = 1e7}, {.A = 2, .B = 1, .Losses = 1e7}});
    ASSERT_TRUE(far.Defined) << far.Problem;
    EXPECT_NEAR(far.Elo[0], chain, 1e-6);
    EXPECT_NEAR(far.Elo[1], 0, 1e-6);
    EXPECT_NEAR(far.Elo[2], -chain, 1e-6);
    EXPECT_GT(chain, 2500);
}

TEST(BradleyTerryTest, BadInputIsRefused) {
    struct TCase {
        int Bots;
        std::vector<TGameTally> Games;
        std::optional<int> Anchor;
    };
    // In order: no bots, an anchor past the last bot, a negative anchor, a bot playing itself, an
    // opponent out of range, a negative count and a NaN count.
    for (const TCase& c :
         {TCase{0, {}, {}}, TCase{2, {}, 2}, TCase{2, {}, -1}, TCase{2, {{.A = 1, .B = 1, .Wins = 1}}, {}},
          TCase{2, {{.A = 0, .B = 2, .Wins = 1}}, {}}, TCase{2, {{.A = 0, .B = 1, .Wins = -1}}, {}},
          TCase{2, {{.A = 0, .B = 1, .Draws = std::nan("")}}, {}}}) {
        const TRatings r = BradleyTerry(c.Bots, c.Games, c.Anchor);
        EXPECT_FALSE(r.Defined);
        EXPECT_FALSE(r.Problem.empty());
        // Refused input leaves no ratings to index, so Defined has to be checked first.
        EXPECT_TRUE(r.Elo.empty());
    }
    // A single bot needs no games: with a mean of 0 its rating can only be 0.
    const TRatings one = BradleyTerry(1, {});
    ASSERT_TRUE(one.Defined);
    EXPECT_EQ(one.Elo, std::vector<double>{0});
}

}  // namespace
