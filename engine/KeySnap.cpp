/*
 * Snaps notes to a learned scale and estimates a key's root from how long each pitch class sounds.
 * addNoteDurations fills a histogram that bestKeyRoot correlates with the major and minor profiles
 * at each of twelve rotations. snapNoteToScale searches outward from the note and uses scaleDegree
 * to break ties. None of the functions keeps state.
 */
#include "KeySnap.h"

#include <algorithm>
#include <cmath>

namespace
{
// Probe-tone ratings of the twelve pitch classes above a major and a minor tonic.
constexpr std::array<double, 12> kMajorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> kMinorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// The seven degrees spread over twelve semitones (semitones x 7/12 to the
// nearest degree; the tritone counts with the fourth).
constexpr std::array<int, 12> kDegree { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };

// Lies below any real Pearson value (-1 to 1), so a root that cannot be correlated never beats one
// that can, and bestKeyRoot then keeps currentRoot.
constexpr double kNoCorrelation = -2.0;

// Folds negative numbers up: -1 gives ((-1 % 12) + 12) % 12 = 11, where -1 % 12 alone is -1.
int pitchClass(int note) { return ((note % 12) + 12) % 12; }

double mean(const std::array<double, 12>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return sum / 12.0;
}

// Pearson correlation of the profile with the histogram read from `root` on.
double correlation(const std::array<double, 12>& profile, const PitchClassHistogram& h, double hMean, int root)
{
    const double pMean = mean(profile);
    double cross = 0.0, pSquares = 0.0, hSquares = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        const double dp = profile[(size_t) k] - pMean;
        // Rotation: with root 2, profile entry 0 (the tonic) meets pitch class 2, and entry 11
        // meets (2 + 11) % 12 = 1.
        const double dh = h[(size_t) ((root + k) % 12)] - hMean;
        cross += dp * dh;
        pSquares += dp * dp;
        hSquares += dh * dh;
    }
    // A flat histogram has no variance; the negated tests also catch NaN.
    if (!(pSquares > 0.0) || !(hSquares > 0.0))
        return kNoCorrelation;
    return cross / std::sqrt(pSquares * hSquares);
}
}

int scaleDegree(int semitones) { return kDegree[(size_t) pitchClass(semitones)]; }

int snapNoteToScale(int note, const PitchClassSet& scale, int root)
{
    if (std::none_of(scale.begin(), scale.end(), [](bool b) { return b; }))
        return note;
    const int n = std::clamp(note, 0, 127);
    if (scale[(size_t) pitchClass(n)])
        return n;

    // Twelve steps on one side cover every pitch class, so the nearest scale note is found within
    // this range.
    for (int j = 1; j <= 12; ++j)
    {
        const int upper = n + j;
        const int lower = n - j;
        const bool upperCounts = upper <= 127 && scale[(size_t) pitchClass(upper)];
        const bool lowerCounts = lower >= 0 && scale[(size_t) pitchClass(lower)];
        if (!upperCounts && !lowerCounts)
            continue;
        if (!upperCounts)
            return lower;
        if (!lowerCounts)
            return upper;
        const int own = scaleDegree(n - root);
        // Tie example with root 0: note C# (1) and scale {C, D} give own degree 1, D has degree 1
        // and C has 0, so D (2) wins; note F# (6) and scale {F, G} give own degree 3, and G has 4,
        // so F (5) wins.
        return scaleDegree(upper - root) == own && scaleDegree(lower - root) != own ? upper : lower;
    }
    return n;
}

bool addNoteDurations(const std::vector<NoteEvent>& events, PitchClassHistogram& histogram)
{
    bool anyNoteOn = false;
    forEachNoteOnWithItsEnd(events, [&](size_t on, size_t, double onMsToEnd, double offMsToEnd) {
        anyNoteOn = true;
        // A note-on 1000 ms before the end whose note-off lies 400 ms before the end sounds 600
        // ms.
        double duration = onMsToEnd - offMsToEnd;
        if (!(duration > 0.0) || on + 1 == events.size())
            duration = 1.0;
        histogram[(size_t) pitchClass(events[on].note)] += duration;
    });
    return anyNoteOn;
}

int bestKeyRoot(const PitchClassHistogram& histogram, int currentRoot)
{
    const double hMean = mean(histogram);
    double best = kNoCorrelation;
    int root = currentRoot;
    for (int r = 0; r < 12; ++r)
    {
        const double score = std::max(correlation(kMajorProfile, histogram, hMean, r),
                                      correlation(kMinorProfile, histogram, hMean, r));
        // The strict comparison keeps the lowest root among equal scores.
        if (score > best)
        {
            best = score;
            root = r;
        }
    }
    return root;
}
