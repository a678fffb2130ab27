#include "arena/stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <tuple>
#include <utility>

namespace {

constexpr double Z95 = 1.959963984540054;  // the normal distribution's 97.5% quantile
constexpr double EloPerNatural = 400 / std::numbers::ln10;

double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// ln(1 + e^x) without overflow: -Softplus(-x) is the log of the logistic function.
double Softplus(double x) { return std::max(x, 0.0) + std::log1p(std::exp(-std::abs(x))); }

// Mean and variance of scores with weights (counts), the variance as the mean square deviation.
struct TMoments {
    double Count = 0, Mean = 0, Variance = 0;
};
template <std::size_t N>
TMoments Moments(const std::array<double, N>& weights, const std::array<double, N>& scores) {
    TMoments m;
    for (std::size_t k = 0; k < N; ++k) m.Count += weights[k];
    if (m.Count <= 0) return m;
    for (std::size_t k = 0; k < N; ++k) m.Mean += weights[k] * scores[k];
    m.Mean /= m.Count;
    for (std::size_t k = 0; k < N; ++k)
        m.Variance += weights[k] * (scores[k] - m.Mean) * (scores[k] - m.Mean);
    m.Variance /= m.Count;
    return m;
}

// variance: of one observation's score per game; observations: how many.
TEloEstimate Estimate(const TMoments& m, double observations) {
    TEloEstimate e;
    if (m.Count <= 0) return e;
    e.Score = m.Mean;
    // Compared against a spread, not exactly 0: a mean of equal scores may be off in its last bit.
    if (m.Variance <= 1e-15) return e;
    e.Defined = true;
    e.StdErrorScore = std::sqrt(m.Variance / observations);
    e.Elo = EloFromScore(e.Score);
    // The score's interval mapped through the Elo curve: the curve is monotonic, so the ends stay the
    // ends, and the interval is not symmetric around Elo the way the curve is not linear.
    const auto elo = [](double score) {
        if (score <= 0) return -std::numeric_limits<double>::infinity();
        if (score >= 1) return std::numeric_limits<double>::infinity();
        return EloFromScore(score);
    };
    e.Low = elo(e.Score - Z95 * e.StdErrorScore);
    e.High = elo(e.Score + Z95 * e.StdErrorScore);
    e.Los = NormalCdf((e.Score - 0.5) / e.StdErrorScore);
    return e;
}

// Pair scores per game: 0, 0.25 .. 1.
constexpr std::array<double, 5> PairScores{0, 0.25, 0.5, 0.75, 1};

// An empty cell of the pentanomial gets this many virtual pairs in the test, so that every mean in
// (0, 1) has a distribution on the observed cells (all wins has none with mean 0.5 otherwise).
constexpr double EmptyCellPairs = 1e-3;

// The maximum-likelihood distribution p over the pair scores x for frequencies q, under the constraint
// mean(p) = s: p_k = q_k / (1 + lambda (x_k - s)) with lambda the root of
// f(lambda) = sum q_k (x_k - s) / (1 + lambda (x_k - s)). f falls strictly from +inf to -inf over the
// lambdas that keep every p_k positive, (-1 / (1 - s), 1 / s) when the cells at 0 and 1 are not empty,
// so bisection finds it. Returns lambda.
double ConstrainedLambda(const std::array<double, 5>& q, double s) {
    double low = -1 / (1 - s), high = 1 / s;
    for (int i = 0; i < 2000; ++i) {
        const double mid = 0.5 * (low + high);
        if (mid <= low || mid >= high) break;
        double f = 0;
        for (int k = 0; k < 5; ++k) f += q[k] * (PairScores[k] - s) / (1 + mid * (PairScores[k] - s));
        (f > 0 ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

bool ValidSprtParameters(const TSprtParameters& p) {
    return std::isfinite(p.Elo0) && std::isfinite(p.Elo1) && p.Elo0 < p.Elo1 && p.Alpha > 0 &&
           p.Alpha < 0.5 && p.Beta > 0 && p.Beta < 0.5;
}

}  // namespace

double EloFromScore(double score) { return -400 * std::log10(1 / score - 1); }

double ScoreFromElo(double elo) { return 1 / (1 + std::pow(10.0, -elo / 400)); }

std::int64_t TPentanomial::Count() const {
    return std::accumulate(Pairs.begin(), Pairs.end(), std::int64_t{0});
}

TEloEstimate PentanomialElo(const TPentanomial& pairs) {
    std::array<double, 5> counts{};
    for (int k = 0; k < 5; ++k) counts[k] = static_cast<double>(pairs.Pairs[k]);
    const TMoments m = Moments(counts, PairScores);
    // The pair's per-game score is one observation: its variance over the pairs already holds the
    // correlation of the two games of a seed.
    return Estimate(m, m.Count);
}

TEloEstimate TrinomialElo(const TTrinomial& games) {
    const std::array<double, 3> counts{static_cast<double>(games.Losses), static_cast<double>(games.Draws),
                                       static_cast<double>(games.Wins)};
    const TMoments m = Moments(counts, std::array<double, 3>{0, 0.5, 1});
    return Estimate(m, m.Count);
}

TSprtState Sprt(const TPentanomial& pairs, const TSprtParameters& parameters) {
    TSprtState state;
    if (!ValidSprtParameters(parameters)) return state;
    state.Lower = std::log(parameters.Beta / (1 - parameters.Alpha));
    state.Upper = std::log((1 - parameters.Beta) / parameters.Alpha);
    if (pairs.Count() == 0) return state;

    std::array<double, 5> counts{};
    double total = 0;
    for (int k = 0; k < 5; ++k) {
        counts[k] = pairs.Pairs[k] > 0 ? static_cast<double>(pairs.Pairs[k]) : EmptyCellPairs;
        total += counts[k];
    }
    std::array<double, 5> q{};
    for (int k = 0; k < 5; ++k) q[k] = counts[k] / total;

    const double s0 = ScoreFromElo(parameters.Elo0), s1 = ScoreFromElo(parameters.Elo1);
    const double lambda0 = ConstrainedLambda(q, s0), lambda1 = ConstrainedLambda(q, s1);
    // ln p1_k - ln p0_k = ln(1 + lambda0 (x_k - s0)) - ln(1 + lambda1 (x_k - s1)).
    for (int k = 0; k < 5; ++k) {
        state.Llr += counts[k] * (std::log1p(lambda0 * (PairScores[k] - s0)) -
                                  std::log1p(lambda1 * (PairScores[k] - s1)));
    }
    if (state.Llr >= state.Upper) {
        state.Decision = TSprtDecision::AcceptH1;
    } else if (state.Llr <= state.Lower) {
        state.Decision = TSprtDecision::AcceptH0;
    }
    return state;
}

std::optional<TSprtParameters> ParseSprtParameters(std::string_view text, std::string& error) {
    TSprtParameters p;
    std::array<bool, 4> seen{};
    constexpr std::array<std::string_view, 4> Keys{"elo0", "elo1", "alpha", "beta"};
    const auto fail = [&](std::string message) {
        error = std::move(message);
        return std::nullopt;
    };
    const auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && isSeparator(text[at])) ++at;
        if (at == text.size()) break;
        std::size_t end = at;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        const std::string_view token = text.substr(at, end - at);
        at = end;

        const std::string quoted = "\"" + std::string(token) + "\"";
        const std::size_t equals = token.find('=');
        if (equals == std::string_view::npos) return fail(quoted + ": expected key=value");
        const std::string_view key = token.substr(0, equals), value = token.substr(equals + 1);
        const auto known = std::find(Keys.begin(), Keys.end(), key);
        if (known == Keys.end()) return fail(quoted + ": unknown key (elo0, elo1, alpha, beta)");
        const std::size_t index = static_cast<std::size_t>(known - Keys.begin());
        if (seen[index]) return fail(quoted + ": " + std::string(key) + " given twice");
        seen[index] = true;

        double number = 0;
        const auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || ec != std::errc{} || last != value.data() + value.size() ||
            !std::isfinite(number)) {
            return fail(quoted + ": not a number");
        }
        if (index >= 2 && !(number > 0 && number < 0.5)) {
            return fail(quoted + ": " + std::string(key) + " must be between 0 and 0.5, both excluded");
        }
        std::array<double*, 4> fields{&p.Elo0, &p.Elo1, &p.Alpha, &p.Beta};
        *fields[index] = number;
    }
    if (p.Elo1 <= p.Elo0) {
        char elo0[32], elo1[32];
        const auto end0 = std::to_chars(elo0, elo0 + sizeof elo0, p.Elo0).ptr;
        const auto end1 = std::to_chars(elo1, elo1 + sizeof elo1, p.Elo1).ptr;
        return fail("\"elo1=" + std::string(elo1, end1) + "\": elo1 must be greater than elo0 (" +
                    std::string(elo0, end0) + ")");
    }
    return p;
}

namespace {

using TMatrix = std::vector<std::vector<double>>;

// Solves a x = b for a symmetric positive definite a (Cholesky), in place of b; false if a is not.
bool CholeskySolve(TMatrix a, std::vector<double>& b) {
    const std::size_t n = a.size();
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (std::size_t k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
        if (!(d > 0)) return false;
        a[j][j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = a[i][j];
            for (std::size_t k = 0; k < j; ++k) v -= a[i][k] * a[j][k];
            a[i][j] = v / a[j][j];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) b[i] -= a[i][k] * b[k];
        b[i] /= a[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) b[i] -= a[k][i] * b[k];
        b[i] /= a[i][i];
    }
    return true;
}

std::string BotList(const std::vector<int>& bots) {
    std::string text = bots.size() == 1 ? "bot " : "bots ";
    for (std::size_t i = 0; i < bots.size(); ++i) text += (i ? ", " : "") + std::to_string(bots[i]);
    return text;
}

// Bots reached from `from` along edges i -> j where edge(i, j).
template <typename TEdge>
std::vector<bool> Reached(int bots, int from, TEdge edge) {
    std::vector<bool> reached(bots, false);
    std::vector<int> stack{from};
    reached[from] = true;
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        for (int j = 0; j < bots; ++j) {
            if (!reached[j] && edge(i, j)) {
                reached[j] = true;
                stack.push_back(j);
            }
        }
    }
    return reached;
}

// Why the results have no finite maximum-likelihood ratings, empty when they have. They have exactly
// when for every split of the bots in two groups each group scored against the other: when the graph
// "i scored against j" is strongly connected.
std::string NoMaximum(int bots, const TMatrix& scored, const TMatrix& games) {
    const auto split = [&](const std::vector<bool>& in) {
        std::vector<int> inside, outside;
        for (int i = 0; i < bots; ++i) (in[i] ? inside : outside).push_back(i);
        return std::pair{inside, outside};
    };
    const std::vector<bool> linked = Reached(bots, 0, [&](int i, int j) { return games[i][j] > 0; });
    if (std::find(linked.begin(), linked.end(), false) != linked.end()) {
        const auto [inside, outside] = split(linked);
        return "no games connect " + BotList(inside) + " with " + BotList(outside);
    }
    // The bots reached from 0 scored nothing against the others; the bots that do not reach 0 scored
    // nothing against those that do.
    const std::vector<bool> forward = Reached(bots, 0, [&](int i, int j) { return scored[i][j] > 0; });
    const std::vector<bool> backward = Reached(bots, 0, [&](int i, int j) { return scored[j][i] > 0; });
    std::vector<int> losers, winners;
    if (std::find(forward.begin(), forward.end(), false) != forward.end()) {
        std::tie(losers, winners) = split(forward);
    } else if (std::find(backward.begin(), backward.end(), false) != backward.end()) {
        std::tie(winners, losers) = split(backward);
    } else {
        return {};
    }
    return BotList(losers) + " scored nothing against " + BotList(winners);
}

}  // namespace

TRatings BradleyTerry(int bots, const std::vector<TGameTally>& games, std::optional<int> anchor) {
    TRatings r;
    if (bots < 1) {
        r.Problem = "no bots";
        return r;
    }
    if (anchor && (*anchor < 0 || *anchor >= bots)) {
        r.Problem = "anchor " + std::to_string(*anchor) + " is not a bot";
        return r;
    }
    const std::size_t n = static_cast<std::size_t>(bots);
    TMatrix scored(n, std::vector<double>(n, 0)), played(n, std::vector<double>(n, 0));
    for (const TGameTally& g : games) {
        const bool finite = std::isfinite(g.Wins) && std::isfinite(g.Draws) && std::isfinite(g.Losses);
        if (g.A < 0 || g.A >= bots || g.B < 0 || g.B >= bots || g.A == g.B || !finite || g.Wins < 0 ||
            g.Draws < 0 || g.Losses < 0) {
            r.Problem = "bad tally: bot " + std::to_string(g.A) + " against bot " + std::to_string(g.B);
            return r;
        }
        scored[g.A][g.B] += g.Wins + g.Draws / 2;
        scored[g.B][g.A] += g.Losses + g.Draws / 2;
        played[g.A][g.B] += g.Wins + g.Draws + g.Losses;
        played[g.B][g.A] += g.Wins + g.Draws + g.Losses;
    }

    r.Problem = NoMaximum(bots, scored, played);
    r.Prior = !r.Problem.empty();
    if (r.Prior) r.Problem += ": one virtual draw per bot against a reference at 0 added";

    // Natural units, theta = elo / EloPerNatural; P(i beats j) = 1 / (1 + exp(theta_j - theta_i)).
    // Without the prior only differences are identified: one bot is held at 0 and the others are free.
    // With it, the reference holds the level and every bot is free.
    const int fixed = r.Prior ? -1 : anchor.value_or(0);
    std::vector<int> freeBots;
    for (int i = 0; i < bots; ++i) {
        if (i != fixed) freeBots.push_back(i);
    }
    const std::size_t m = freeBots.size();
    std::vector<double> theta(n, 0);
    const auto logistic = [](double x) { return 1 / (1 + std::exp(-x)); };
    const auto logLikelihood = [&](const std::vector<double>& t) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) sum -= scored[i][j] * Softplus(t[j] - t[i]);
            if (r.Prior) sum -= 0.5 * (Softplus(-t[i]) + Softplus(t[i]));
        }
        return sum;
    };
    // The negative Hessian (the observed information) over the freeBots bots, and the gradient.
    TMatrix information(m, std::vector<double>(m, 0));
    std::vector<double> gradient(m, 0);
    const auto derivatives = [&]() {
        std::vector<double> g(n, 0);
        TMatrix h(n, std::vector<double>(n, 0));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j || played[i][j] <= 0) continue;
                // Points won times the chance of losing less points lost times the chance of winning,
                // rather than points won less games times the chance: no cancellation when one side
                // scored almost everything.
                const double win = logistic(theta[i] - theta[j]), loss = logistic(theta[j] - theta[i]);
                g[i] += scored[i][j] * loss - scored[j][i] * win;
                h[i][i] += played[i][j] * win * loss;
                h[i][j] -= played[i][j] * win * loss;
            }
            if (r.Prior) {
                const double win = logistic(theta[i]), loss = logistic(-theta[i]);
                g[i] += 0.5 * (loss - win);
                h[i][i] += win * loss;
            }
        }
        for (std::size_t a = 0; a < m; ++a) {
            gradient[a] = g[freeBots[a]];
            for (std::size_t b = 0; b < m; ++b) information[a][b] = h[freeBots[a]][freeBots[b]];
        }
    };

    // Newton's method; the log-likelihood is concave. A step that does not raise it is halved, so that
    // the first steps on a lopsided result do not overshoot; a small one is taken as it is, where the
    // comparison of likelihoods would only see rounding.
    bool converged = m == 0;
    for (int iteration = 0; iteration < 500 && !converged; ++iteration) {
        derivatives();
        std::vector<double> step = gradient;
        if (!CholeskySolve(information, step)) break;
        double largest = 0;
        for (const double d : step) largest = std::max(largest, std::abs(d));
        converged = largest * EloPerNatural < 1e-9;
        const double before = logLikelihood(theta);
        std::vector<double> next = theta;
        for (double scale = 1; scale > 1e-12; scale /= 2) {
            for (std::size_t a = 0; a < m; ++a) next[freeBots[a]] = theta[freeBots[a]] + scale * step[a];
            if (largest < 1e-4 || logLikelihood(next) >= before) break;
        }
        theta = next;
    }
    if (!converged) {
        r.Problem = "the ratings did not converge";
        r.Prior = false;
        return r;
    }

    // Covariance over all bots (0 for the fixed one): the inverse of the information.
    derivatives();
    TMatrix covariance(n, std::vector<double>(n, 0));
    for (std::size_t b = 0; b < m; ++b) {
        std::vector<double> column(m, 0);
        column[b] = 1;
        if (!CholeskySolve(information, column)) {
            r.Problem = "the information matrix is singular";
            r.Prior = false;
            return r;
        }
        for (std::size_t a = 0; a < m; ++a) covariance[freeBots[a]][freeBots[b]] = column[a];
    }
    // Report elo' = T theta: T = I - 11'/n for mean 0, rows e_i - e_anchor for the anchor; its covariance
    // is T C T'. Differences between bots, and their spread, do not depend on which bot was held fixed.
    TMatrix t(n, std::vector<double>(n, 0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            t[i][j] =
                (i == j ? 1.0 : 0.0) - (anchor ? (static_cast<int>(j) == *anchor ? 1.0 : 0.0) : 1.0 / bots);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        double elo = 0, variance = 0;
        for (std::size_t j = 0; j < n; ++j) {
            elo += t[i][j] * theta[j];
            for (std::size_t k = 0; k < n; ++k) variance += t[i][j] * covariance[j][k] * t[i][k];
        }
        const double half = Z95 * std::sqrt(std::max(variance, 0.0)) * EloPerNatural;
        r.Elo.push_back(elo * EloPerNatural);
        r.Low.push_back(r.Elo.back() - half);
        r.High.push_back(r.Elo.back() + half);
    }
    r.Defined = true;
    return r;
}
