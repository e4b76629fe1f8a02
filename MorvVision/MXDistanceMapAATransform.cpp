#include "MXDistanceMapAATransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "MXAdapterSupport.h"

namespace {

// Per-pixel state word: bits 31-30 hold the state, bits 29-0 the position of a trial pixel in its heap.
using MXAAPixelState = std::uint32_t;
constexpr MXAAPixelState kPositionMask = (1u << 30) - 1;
constexpr MXAAPixelState kFar = 0;
constexpr MXAAPixelState kTrial = 1u << 30;
constexpr MXAAPixelState kKnown = 2u << 30; // position bits always 0, so a known word compares equal to it
constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline bool isTrial(MXAAPixelState s) {
    return (s >> 30) == 1;
}

// The trial pixels of one side, a min-heap on the distance magnitude, ties broken by pixel index. With that
// total order the pixel popped next is the least (key, pixel) among the trials whatever else the heap holds,
// so leaving out entries that can never be popped changes nothing that is popped. Every move of an entry
// rewrites the position bits of its pixel's state word, so any pixel's entry is found without searching.
class MXAATrialHeap {
public:
    struct Entry {
        float key;
        std::uint32_t pixel;
    };
    static constexpr std::uint32_t kArity = 2;

    static bool less(const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.pixel < b.pixel); }

    explicit MXAATrialHeap(MXAAPixelState* state) : state_(state) {}

    bool empty() const { return entries_.empty(); }
    float topKey() const { return entries_.front().key; }

    void push(float key, std::uint32_t pixel) {
        const auto position = std::uint32_t(entries_.size());
        entries_.push_back({key, pixel});
        state_[pixel] = kTrial | position;
        siftUp(position, {key, pixel});
    }

    // Removes the root and returns its pixel, now known.
    std::uint32_t pop() {
        const std::uint32_t pixel = entries_.front().pixel;
        state_[pixel] = kKnown;
        const Entry last = entries_.back();
        entries_.pop_back();
        if (!entries_.empty()) {
            refill(last);
        }
        return pixel;
    }

    void update(std::uint32_t position, float key) {
        const Entry moving{key, entries_[position].pixel};
        if (less(moving, entries_[position])) {
            siftUp(position, moving);
        } else {
            siftDown(position, moving);
        }
    }

private:
    // Every pixel with an entry is a trial, so its state word is rewritten whole.
    void place(std::uint32_t position, const Entry& e) {
        entries_[position] = e;
        state_[e.pixel] = kTrial | position;
    }

    void siftUp(std::uint32_t position, const Entry& e) {
        while (position != 0) {
            const std::uint32_t parent = (position - 1) / kArity;
            if (!less(e, entries_[parent])) {
                break;
            }
            place(position, entries_[parent]);
            position = parent;
        }
        place(position, e);
    }

    // Sifts `e` down from the empty root in two steps: the hole sinks to a leaf along the smaller children,
    // then `e` climbs back while it is smaller than the parent. The entries along that path only grow, so
    // `e` lands where a plain sift-down would put it, with one comparison per level
    // instead of two: the last entry of a heap nearly always belongs near the leaves.
    void refill(const Entry& e) {
        const auto n = std::uint32_t(entries_.size());
        std::uint32_t position = 0;
        for (;;) {
            const std::uint32_t first = kArity * position + 1;
            if (first >= n) {
                break;
            }
            const std::uint32_t last = std::min(first + kArity, n);
            std::uint32_t child = first;
            for (std::uint32_t c = first + 1; c < last; ++c) {
                if (less(entries_[c], entries_[child])) {
                    child = c;
                }
            }
            place(position, entries_[child]);
            position = child;
        }
        siftUp(position, e);
    }

    void siftDown(std::uint32_t position, const Entry& e) {
        const auto n = std::uint32_t(entries_.size());
        for (;;) {
            const std::uint32_t first = kArity * position + 1;
            if (first >= n) {
                break;
            }
            const std::uint32_t last = std::min(first + kArity, n);
            std::uint32_t child = first;
            for (std::uint32_t c = first + 1; c < last; ++c) {
                if (less(entries_[c], entries_[child])) {
                    child = c;
                }
            }
            if (less(e, entries_[child])) {
                break;
            }
            place(position, entries_[child]);
            position = child;
        }
        place(position, e);
    }

    MXAAPixelState* state_;
    std::vector<Entry> entries_;
};

// One call's working state over a window.
class MXAAWindow {
public:
    MXAAWindow(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height, std::uint8_t threshold,
               float* destination, float stop, bool narrowBand)
        : g_(grey), w_(width), h_(height), t_(threshold), dst_(destination), stop_(stop), narrowBand_(narrowBand),
          state_(std::size_t(width) * height, kFar), positive_(state_.data()), negative_(state_.data()) {}

    void run() {
        boundaryPass();
        seed(interiorPositive_, positive_, +1.0f, false);
        seed(interiorNegative_, negative_, -1.0f, false);
        seed(borderPositive_, positive_, +1.0f, true);
        seed(borderNegative_, negative_, -1.0f, true);
        march(positive_, +1.0f);
        march(negative_, -1.0f);
    }

private:
    // Sub-pixel distance of pixel (x, y) to the contour; boundary pixels are listed and become known, every
    // other pixel starts at +stop or -stop. The unguarded form requires all four neighbours to exist.
    template <bool Guarded>
    void estimate(std::uint32_t x, std::uint32_t y, std::vector<std::uint32_t>& positiveList,
                  std::vector<std::uint32_t>& negativeList) {
        const std::uint32_t p = y * w_ + x;
        const int v = g_[p];
        const int t = t_;
        const bool positive = v >= t;
        // The fraction of the step towards q at which the straight line between the two levels crosses t.
        auto crossing = [&](std::uint32_t q) {
            const int vq = g_[q];
            return ((vq >= t) == positive) ? kInfinity : float(v - t) / float(v - vq);
        };
        float dx = kInfinity, dy = kInfinity;
        if (!Guarded || x > 0) {
            dx = crossing(p - 1);
        }
        if (!Guarded || x + 1 < w_) {
            dx = std::min(dx, crossing(p + 1));
        }
        if (!Guarded || y > 0) {
            dy = crossing(p - w_);
        }
        if (!Guarded || y + 1 < h_) {
            dy = std::min(dy, crossing(p + w_));
        }
        float d;
        if (dx != kInfinity && dy != kInfinity) {
            // Distance to the straight line through the two crossing points.
            d = std::sqrt(1.0f / (1.0f / (dx * dx) + 1.0f / (dy * dy)));
        } else {
            d = std::min(dx, dy);
        }
        if (d != kInfinity) {
            (positive ? positiveList : negativeList).push_back(p);
            state_[p] = kKnown;
        }
        const float m = std::min(d, stop_);
        dst_[p] = positive ? m : -m;
    }

    void boundaryPass() {
        // Rows and columns within two pixels of the window edge, with bounds tests. Rows or columns that a
        // narrow window lacks are skipped.
        auto border = [&](std::uint32_t x, std::uint32_t y) {
            if (x < w_ && y < h_) {
                estimate<true>(x, y, borderPositive_, borderNegative_);
            }
        };
        for (std::uint32_t c = 0; c < w_; ++c) {
            border(c, 0);
            border(c, 1);
        }
        for (std::uint32_t c = 0; c < w_; ++c) {
            border(c, h_ - 1);
            if (h_ >= 2) {
                border(c, h_ - 2);
            }
        }
        if (h_ >= 3) {
            for (std::uint32_t r = 1; r + 1 < h_; ++r) {
                border(0, r);
                border(1, r);
                border(w_ - 1, r);
                if (w_ >= 2) {
                    border(w_ - 2, r);
                }
            }
        }
        if (w_ >= 5 && h_ >= 5) {
            const int t = t_;
            for (std::uint32_t y = 2; y + 2 < h_; ++y) {
                const std::uint8_t* row = g_ + std::size_t(y) * w_;
                const std::uint8_t* above = row - w_;
                const std::uint8_t* below = row + w_;
                float* out = dst_ + std::size_t(y) * w_;
                for (std::uint32_t x = 2; x + 2 < w_; ++x) {
                    // Most pixels lie inside a flat area: all four neighbours on their own side.
                    const bool positive = row[x] >= t;
                    if ((row[x - 1] >= t) == positive && (row[x + 1] >= t) == positive && (above[x] >= t) == positive &&
                        (below[x] >= t) == positive) {
                        out[x] = positive ? stop_ : -stop_;
                        continue;
                    }
                    estimate<false>(x, y, interiorPositive_, interiorNegative_);
                }
            }
        }
    }

    // The upwind value of pixel q from its known neighbours, as a magnitude (sigma turns the negative side's
    // values positive).
    template <bool Guarded> float update(std::uint32_t q, float sigma) const {
        const std::uint32_t x = q % w_, y = q / w_;
        float a = kInfinity, b = kInfinity;
        if ((!Guarded || x > 0) && state_[q - 1] == kKnown) {
            a = sigma * dst_[q - 1];
        }
        if ((!Guarded || x + 1 < w_) && state_[q + 1] == kKnown) {
            a = std::min(a, sigma * dst_[q + 1]);
        }
        if ((!Guarded || y > 0) && state_[q - w_] == kKnown) {
            b = sigma * dst_[q - w_];
        }
        if ((!Guarded || y + 1 < h_) && state_[q + w_] == kKnown) {
            b = std::min(b, sigma * dst_[q + w_]);
        }
        if (a == kInfinity || b == kInfinity) {
            return std::min(a, b) + 1.0f;
        }
        const float diff = a - b;
        const float disc = 2.0f - diff * diff;
        return disc >= 0.0f ? (a + b + std::sqrt(disc)) * 0.5f : std::min(a, b) + 1.0f;
    }

    // Gives far neighbour q its value and makes it a trial, or refreshes a trial's value. In the narrow band
    // a far pixel whose value passes the stop is not queued: the march ends before popping it, and since the
    // value is worked out afresh from the known neighbours at every visit, a later visit that brings it within
    // the stop queues it then with the value it would have had in the heap.
    template <bool Guarded> void visit(std::uint32_t q, MXAATrialHeap& heap, float sigma) {
        const MXAAPixelState s = state_[q];
        if (s == kKnown) {
            return;
        }
        const float u = update<Guarded>(q, sigma);
        dst_[q] = sigma * u;
        if (isTrial(s)) {
            heap.update(s & kPositionMask, u);
        } else if (!(narrowBand_ && u > stop_)) {
            heap.push(u, q);
        }
    }

    // Visits p's neighbours right, left, below, above.
    template <bool Guarded> void visitNeighbours(std::uint32_t p, MXAATrialHeap& heap, float sigma) {
        const std::uint32_t x = p % w_, y = p / w_;
        if (!Guarded || x + 1 < w_) {
            visit<Guarded>(p + 1, heap, sigma);
        }
        if (!Guarded || x > 0) {
            visit<Guarded>(p - 1, heap, sigma);
        }
        if (!Guarded || y + 1 < h_) {
            visit<Guarded>(p + w_, heap, sigma);
        }
        if (!Guarded || y > 0) {
            visit<Guarded>(p - w_, heap, sigma);
        }
    }

    // Every boundary pixel is known before seeding starts, so only far neighbours are touched here and a
    // trial's first value already uses all its boundary neighbours.
    void seed(const std::vector<std::uint32_t>& list, MXAATrialHeap& heap, float sigma, bool guarded) {
        for (std::uint32_t p : list) {
            if (guarded) {
                visitNeighbours<true>(p, heap, sigma);
            } else {
                visitNeighbours<false>(p, heap, sigma);
            }
        }
    }

    void march(MXAATrialHeap& heap, float sigma) {
        while (!heap.empty() && !(heap.topKey() > stop_)) {
            const std::uint32_t p = heap.pop();
            const std::uint32_t y = p / w_, x = p - y * w_;
            if (x < 2 || x + 2 >= w_ || y < 2 || y + 2 >= h_) {
                visitNeighbours<true>(p, heap, sigma);
            } else {
                visitNeighbours<false>(p, heap, sigma);
            }
        }
    }

    const std::uint8_t* g_;
    std::uint32_t w_, h_;
    std::uint8_t t_;
    float* dst_;
    float stop_;
    bool narrowBand_;
    std::vector<MXAAPixelState> state_;
    std::vector<std::uint32_t> borderPositive_, borderNegative_, interiorPositive_, interiorNegative_;
    MXAATrialHeap positive_, negative_;
};

} // namespace

void MXDistanceMapAAGammaTable(float gamma, std::uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) {
        if (gamma == 1.0f) {
            table[i] = std::uint8_t(i);
            continue;
        }
        const float x = float(i) * 0.003921569f;
        const double value = std::pow(double(x), double(gamma)) * 255.0;
        table[i] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
    }
}

namespace {

void transform(const std::uint8_t* source, std::uint32_t width, std::uint32_t height, std::uint8_t threshold,
               float* destination, float gamma, float stop, bool narrowBand) {
    MX_RAISE_ARG_IF(!(gamma > 0), "!(gamma > 0)");
    MX_RAISE_ARG_IF(std::uint64_t(width) * height > kPositionMask, "width * height > 0x3fffffff");
    if (width == 0 || height == 0) {
        return;
    }
    std::uint8_t table[256];
    MXDistanceMapAAGammaTable(gamma, table);
    const std::uint8_t* grey = source;
    std::vector<std::uint8_t> tabled;
    if (gamma != 1.0f) {
        tabled.resize(std::size_t(width) * height);
        for (std::size_t i = 0; i < tabled.size(); ++i) {
            tabled[i] = table[source[i]];
        }
        grey = tabled.data();
    }
    MXAAWindow(grey, width, height, table[threshold], destination, stop, narrowBand).run();
}

} // namespace

void MXDistanceMapAATransform(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                              std::uint8_t threshold, float* destination, float gamma, float stop) {
    transform(source, width, height, threshold, destination, gamma, stop, true);
}

void MXDistanceMapAATransformQueueingEveryTrial(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                                                std::uint8_t threshold, float* destination, float gamma, float stop) {
    transform(source, width, height, threshold, destination, gamma, stop, false);
}
