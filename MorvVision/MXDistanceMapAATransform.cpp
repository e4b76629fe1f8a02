#include "MXDistanceMapAATransform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "MXAdapterSupport.h"

namespace {

// Per-pixel state, a byte so that the states of a whole window stay in the core's cache while the march visits
// neighbours all over it.
using MXAAPixelState = std::uint8_t;
constexpr MXAAPixelState kFar = 0;
constexpr MXAAPixelState kTrial = 1;
constexpr MXAAPixelState kKnown = 2;
constexpr std::uint64_t kMaximumPixels = (1u << 30) - 1;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The trial pixels of one side, a min-heap on the distance magnitude, ties broken by pixel index. With that
// total order the pixel popped next is the least (key, pixel) among the trials whatever else the heap holds,
// so leaving out entries that can never be popped changes nothing that is popped. Every move of an entry
// rewrites its pixel's entry in `positions`, so any trial's entry is found without searching.
//
// An entry is one 64-bit word, the key's bits above the pixel index, the key's bits turned so that they order
// as the floats do: comparing two entries is one integer comparison that the compiler makes without a branch,
// where comparing the float and then the index on a tie was a branch that mispredicted often.
class MXAATrialHeap {
public:
    using Entry = std::uint64_t;

    // Non-negative floats keep their order with the sign bit set; negative ones reverse theirs with every bit
    // flipped. -0 goes just below +0, where the floats call them equal; keys never hold -0.
    static Entry entry(float key, std::uint32_t pixel) {
        const auto bits = std::bit_cast<std::uint32_t>(key);
        const std::uint32_t ordered = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        return (Entry(ordered) << 32) | pixel;
    }
    static float keyOf(Entry e) {
        const auto ordered = std::uint32_t(e >> 32);
        return std::bit_cast<float>((ordered & 0x80000000u) != 0 ? ordered & 0x7fffffffu : ~ordered);
    }
    static std::uint32_t pixelOf(Entry e) { return std::uint32_t(e); }

    // Takes over `entries` as its storage, emptied.
    MXAATrialHeap(MXAAPixelState* state, std::uint32_t* positions, std::vector<Entry>& entries)
        : state_(state), positions_(positions), entries_(entries) {
        entries_.clear();
    }

    // Pops the least trial into `pixel`, now known, unless none is left within `stop`.
    bool popWithin(float stop, std::uint32_t& pixel) {
        if (entries_.empty() || keyOf(entries_.front()) > stop) {
            return false;
        }
        pixel = pop();
        return true;
    }

    void push(float key, std::uint32_t pixel) {
        const auto position = std::uint32_t(entries_.size());
        entries_.push_back(0);
        state_[pixel] = kTrial;
        siftUp(position, entry(key, pixel));
    }

    // A trial's key changed from `before` to `key`.
    void update(std::uint32_t pixel, float /*before*/, float key) {
        const std::uint32_t position = positions_[pixel];
        const Entry moving = entry(key, pixel);
        if (moving < entries_[position]) {
            siftUp(position, moving);
        } else {
            siftDown(position, moving);
        }
    }

private:
    // Removes the root and returns its pixel, now known.
    std::uint32_t pop() {
        const std::uint32_t pixel = pixelOf(entries_.front());
        state_[pixel] = kKnown;
        const Entry last = entries_.back();
        entries_.pop_back();
        if (!entries_.empty()) {
            refill(last);
        }
        return pixel;
    }

    void place(std::uint32_t position, Entry e) {
        entries_[position] = e;
        positions_[pixelOf(e)] = position;
    }

    void siftUp(std::uint32_t position, Entry e) {
        while (position != 0) {
            const std::uint32_t parent = (position - 1) / 2;
            if (!(e < entries_[parent])) {
                break;
            }
            place(position, entries_[parent]);
            position = parent;
        }
        place(position, e);
    }

    // The smaller child of `position`, or n when it has none.
    std::uint32_t smallerChild(std::uint32_t position, std::uint32_t n) const {
        const std::uint32_t first = 2 * position + 1;
        if (first >= n) {
            return n;
        }
        return first + 1 < n && entries_[first + 1] < entries_[first] ? first + 1 : first;
    }

    // Sifts `e` down from the empty root in two steps: the hole sinks to a leaf along the smaller children,
    // then `e` climbs back while it is smaller than the parent. The entries along that path only grow, so
    // `e` lands where a plain sift-down would put it, with one comparison per level
    // instead of two: the last entry of a heap nearly always belongs near the leaves.
    void refill(Entry e) {
        const auto n = std::uint32_t(entries_.size());
        std::uint32_t position = 0;
        for (std::uint32_t child = smallerChild(position, n); child != n; child = smallerChild(position, n)) {
            place(position, entries_[child]);
            position = child;
        }
        siftUp(position, e);
    }

    void siftDown(std::uint32_t position, Entry e) {
        const auto n = std::uint32_t(entries_.size());
        for (std::uint32_t child = smallerChild(position, n); child != n; child = smallerChild(position, n)) {
            if (e < entries_[child]) {
                break;
            }
            place(position, entries_[child]);
            position = child;
        }
        place(position, e);
    }

    MXAAPixelState* state_;
    std::uint32_t* positions_; // read only for trials, so never initialised
    std::vector<Entry>& entries_;
};

// The trial pixels of one side in buckets of key, 1/1024 of a pixel wide, from 0 to the stop: the same pops as
// the heap, least (key, pixel) first, for about a quarter less time over a page. A bucket holds pixels only, as a
// list threaded through one pool of links that the march appends to. When the march reaches a bucket, the pixels
// in it that are still trials with a key in it get their entry (the heap's 64-bit word, from the key they have
// then), which are sorted (a few a bucket) and read in order. An entry whose key lands in the bucket being read (or
// below it: a trial's value can fall under the key just popped) goes to a small heap beside it, and each pop takes
// the lesser of the two. Every bucket above the one being read holds only greater keys, so the pop is the least
// entry of all, as the heap's would be.
//
// Nothing is moved or removed when a trial's key changes: the pixel is added to the bucket of its new key unless
// it is already in it, and is passed over where its key is no longer the one it was filed by (or it is no longer
// a trial; a pixel filed twice under one key is popped once). This spares the heap's sifts and its bookkeeping of
// positions, scattered writes over the window. Keys beyond the stop are left out: the march stops before it would
// pop one, and a trial whose key comes back within the stop is filed again then.
class MXAATrialBuckets {
public:
    using Entry = MXAATrialHeap::Entry;
    // A power of two, so that key x kBucketsPerPixel is exact. Narrow buckets keep each sort short: with 16 a
    // pixel the sorts took as long as the heap's sifts.
    static constexpr float kBucketsPerPixel = 1024.0f;
    // Stops up to this many pixels use buckets (16,385 of them at most); longer ones the heap.
    static constexpr float kLongestStop = 16.0f;
    // A pixel is filed at most once a visit, four times in all, so windows up to this size keep the pool's link
    // numbers in 32 bits.
    static constexpr std::size_t kLargestWindow = std::size_t(1) << 28;

    struct Link {
        std::uint32_t pixel, next;
    };
    static constexpr std::uint32_t kEnd = 0xffffffffu;
    struct Storage {
        std::vector<std::uint32_t> heads; // the first link of each bucket, or kEnd
        std::vector<Link> links;
        std::vector<Entry> sorted, late;
    };

    MXAATrialBuckets(MXAAPixelState* state, const float* distances, float sigma, float stop, Storage& storage)
        : state_(state), distances_(distances), sigma_(sigma), stop_(stop),
          count_(std::size_t(stop * kBucketsPerPixel) + 1), storage_(storage) {
        storage_.heads.assign(count_, kEnd);
        storage_.links.clear();
        storage_.sorted.clear();
        storage_.late.clear();
    }

    // The pool of a window with contours everywhere can hold several links a pixel: more than a page's windows
    // need (some 70,000 a side) is not kept on the thread.
    ~MXAATrialBuckets() {
        constexpr std::size_t kKeptLinks = std::size_t(1) << 20;
        if (storage_.links.capacity() > kKeptLinks) {
            std::vector<Link>().swap(storage_.links);
        }
    }

    void push(float key, std::uint32_t pixel) {
        state_[pixel] = kTrial;
        add(key, pixel);
    }

    // A trial's key changed from `before` to `key`. A trial within the stop whose bucket is not read yet is in
    // its key's bucket, so a key that stays in that bucket needs nothing more.
    void update(std::uint32_t pixel, float before, float key) {
        if (std::bit_cast<std::uint32_t>(before) == std::bit_cast<std::uint32_t>(key)) {
            return;
        }
        if (key <= stop_ && before <= stop_) {
            const std::size_t b = bucketOf(key);
            if (b > current_ && b == bucketOf(before)) {
                return;
            }
        }
        add(key, pixel);
    }

    bool popWithin(float /*stop: the constructor's*/, std::uint32_t& pixel) {
        auto& sorted = storage_.sorted;
        auto& late = storage_.late;
        for (;;) {
            Entry e;
            if (cursor_ < sorted.size() && (late.empty() || sorted[cursor_] < late.front())) {
                e = sorted[cursor_++];
            } else if (!late.empty()) {
                std::pop_heap(late.begin(), late.end(), std::greater<>());
                e = late.back();
                late.pop_back();
            } else if (!open()) {
                return false;
            } else {
                continue;
            }
            const std::uint32_t p = MXAATrialHeap::pixelOf(e);
            if (state_[p] == kTrial && e == MXAATrialHeap::entry(sigma_ * distances_[p], p)) {
                state_[p] = kKnown;
                pixel = p;
                return true;
            }
        }
    }

private:
    std::size_t bucketOf(float key) const { return key > 0.0f ? std::size_t(key * kBucketsPerPixel) : 0; }

    void add(float key, std::uint32_t pixel) {
        if (key > stop_) {
            return;
        }
        const std::size_t b = bucketOf(key);
        if (b > current_) {
            storage_.links.push_back({pixel, storage_.heads[b]});
            storage_.heads[b] = std::uint32_t(storage_.links.size() - 1);
        } else {
            storage_.late.push_back(MXAATrialHeap::entry(key, pixel));
            std::push_heap(storage_.late.begin(), storage_.late.end(), std::greater<>());
        }
    }

    // Moves on to the next bucket that holds a trial filed by its key, with its entries sorted; false when none
    // is left.
    bool open() {
        auto& sorted = storage_.sorted;
        while (current_ + 1 < count_) {
            ++current_;
            sorted.clear();
            cursor_ = 0;
            for (std::uint32_t l = storage_.heads[current_]; l != kEnd; l = storage_.links[l].next) {
                const std::uint32_t p = storage_.links[l].pixel;
                const float key = sigma_ * distances_[p];
                if (state_[p] == kTrial && key <= stop_ && bucketOf(key) == current_) {
                    sorted.push_back(MXAATrialHeap::entry(key, p));
                }
            }
            if (!sorted.empty()) {
                std::sort(sorted.begin(), sorted.end());
                return true;
            }
        }
        return false;
    }

    MXAAPixelState* state_;
    const float* distances_;
    float sigma_, stop_;
    std::size_t count_;
    Storage& storage_;
    std::size_t current_ = 0; // the bucket being read: what is left of `sorted` and the `late` heap
    std::size_t cursor_ = 0;
};

// The working buffers of a window, kept from call to call on a thread so that a map of many windows allocates
// (and the system maps and clears) its buffers once, not once a window.
struct MXAAScratch {
    std::vector<MXAAPixelState> state;
    std::unique_ptr<std::uint32_t[]> positions; // never cleared: read only for trials
    std::size_t positionsRoom = 0;
    std::vector<std::uint32_t> borderPositive, borderNegative, interiorPositive, interiorNegative;
    std::vector<MXAATrialHeap::Entry> positiveEntries, negativeEntries;
    MXAATrialBuckets::Storage positiveBuckets, negativeBuckets;
};

// One call's working state over a window.
class MXAAWindow {
public:
    MXAAWindow(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height, std::uint8_t threshold,
               float* destination, float stop, bool narrowBand, MXAAScratch& scratch)
        : g_(grey), w_(width), h_(height), t_(threshold), dst_(destination), stop_(stop), narrowBand_(narrowBand),
          scratch_(scratch), state_(prepared(scratch, std::size_t(width) * height)),
          borderPositive_(scratch.borderPositive), borderNegative_(scratch.borderNegative),
          interiorPositive_(scratch.interiorPositive), interiorNegative_(scratch.interiorNegative) {}

    // The narrow band with a stop of up to kLongestStop pops from buckets, anything else from the heap; both
    // pop the same pixels in the same order.
    void run() {
        boundaryPass();
        if (narrowBand_ && stop_ <= MXAATrialBuckets::kLongestStop &&
            std::size_t(w_) * h_ <= MXAATrialBuckets::kLargestWindow) {
            MXAATrialBuckets positive(state_, dst_, +1.0f, stop_, scratch_.positiveBuckets);
            MXAATrialBuckets negative(state_, dst_, -1.0f, stop_, scratch_.negativeBuckets);
            propagate(positive, negative);
        } else {
            if (scratch_.positionsRoom < std::size_t(w_) * h_) {
                scratch_.positions.reset(new std::uint32_t[std::size_t(w_) * h_]);
                scratch_.positionsRoom = std::size_t(w_) * h_;
            }
            MXAATrialHeap positive(state_, scratch_.positions.get(), scratch_.positiveEntries);
            MXAATrialHeap negative(state_, scratch_.positions.get(), scratch_.negativeEntries);
            propagate(positive, negative);
        }
    }

private:
    // Every pixel far, lists empty; answers the states.
    static MXAAPixelState* prepared(MXAAScratch& scratch, std::size_t pixels) {
        scratch.state.assign(pixels, kFar);
        scratch.borderPositive.clear();
        scratch.borderNegative.clear();
        scratch.interiorPositive.clear();
        scratch.interiorNegative.clear();
        return scratch.state.data();
    }

    template <typename Queue> void propagate(Queue& positive, Queue& negative) {
        seed(interiorPositive_, positive, +1.0f, false);
        seed(interiorNegative_, negative, -1.0f, false);
        seed(borderPositive_, positive, +1.0f, true);
        seed(borderNegative_, negative, -1.0f, true);
        march(positive, +1.0f);
        march(negative, -1.0f);
    }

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
    template <bool Guarded, typename Queue> void visit(std::uint32_t q, Queue& heap, float sigma) {
        const MXAAPixelState s = state_[q];
        if (s == kKnown) {
            return;
        }
        const float u = update<Guarded>(q, sigma);
        const float before = sigma * dst_[q];
        dst_[q] = sigma * u;
        if (s == kTrial) {
            heap.update(q, before, u);
        } else if (!(narrowBand_ && u > stop_)) {
            heap.push(u, q);
        }
    }

    // Visits p's neighbours right, left, below, above.
    template <bool Guarded, typename Queue> void visitNeighbours(std::uint32_t p, Queue& heap, float sigma) {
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
    template <typename Queue>
    void seed(const std::vector<std::uint32_t>& list, Queue& heap, float sigma, bool guarded) {
        for (std::uint32_t p : list) {
            if (guarded) {
                visitNeighbours<true>(p, heap, sigma);
            } else {
                visitNeighbours<false>(p, heap, sigma);
            }
        }
    }

    template <typename Queue> void march(Queue& heap, float sigma) {
        std::uint32_t p;
        while (heap.popWithin(stop_, p)) {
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
    MXAAScratch& scratch_;
    MXAAPixelState* state_;
    std::vector<std::uint32_t>&borderPositive_, &borderNegative_, &interiorPositive_, &interiorNegative_;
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
    MX_RAISE_ARG_IF(std::uint64_t(width) * height > kMaximumPixels, "width * height > 0x3fffffff");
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
    // Windows up to about a 1024-pixel square keep their buffers on the thread (about 5 bytes a pixel, plus the
    // queues); larger ones free theirs on return.
    constexpr std::size_t kKeptScratchPixels = std::size_t(1) << 20;
    if (std::size_t(width) * height <= kKeptScratchPixels) {
        thread_local MXAAScratch kept;
        MXAAWindow(grey, width, height, table[threshold], destination, stop, narrowBand, kept).run();
    } else {
        MXAAScratch own;
        MXAAWindow(grey, width, height, table[threshold], destination, stop, narrowBand, own).run();
    }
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
