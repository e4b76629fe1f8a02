#include "Capture/MotionManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"

namespace capture {

namespace {

std::mutex gSourceMutex;
std::shared_ptr<AccelerometerSource> gSharedSource;
bool gSourceChosen = false;

constexpr double kStandardGravity = 9.80665;

bool readNumber(const std::filesystem::path& path, double& value) {
    std::ifstream in(path);
    return bool(in >> value);
}

} // namespace

AccelerometerSource::~AccelerometerSource() = default;

int AccelerometerSource::subscribe(Handler handler) {
    bool first;
    int id;
    {
        std::lock_guard lock(mutex_);
        first = receivers_.empty();
        id = nextId_++;
        receivers_.emplace_back(id, std::move(handler));
    }
    if (first)
        start();
    return id;
}

void AccelerometerSource::unsubscribe(int id) {
    bool last;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(receivers_, [id](const auto& r) { return r.first == id; });
        last = receivers_.empty();
    }
    if (last)
        stop();
}

void AccelerometerSource::waitForDueSamples() const {
    sampleQueue_->sync([] {});
}

bool AccelerometerSource::hasReceivers() const {
    std::lock_guard lock(mutex_);
    return !receivers_.empty();
}

void AccelerometerSource::deliver(const Acceleration& sample) {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& receiver : receivers_)
            handlers.push_back(receiver.second);
    }
    for (const auto& handler : handlers)
        handler(sample);
}

std::shared_ptr<AccelerometerSource> AccelerometerSource::shared() {
    std::lock_guard lock(gSourceMutex);
    if (!gSourceChosen) {
        gSourceChosen = true;
        const char* csv = std::getenv("VINDEL_ACCELEROMETER");
        gSharedSource = machineSource(csv ? csv : "", "/sys/bus/iio/devices");
    }
    return gSharedSource;
}

std::shared_ptr<AccelerometerSource> AccelerometerSource::machineSource(const std::string& csvPath,
                                                                        const std::string& iioRoot) {
    std::shared_ptr<AccelerometerSource> source;
    if (!csvPath.empty())
        source = CSVAccelerometer::load(csvPath);
    if (!source)
        source = IIOAccelerometer::find(iioRoot);
    if (!source)
        source = std::make_shared<RestingAccelerometer>();
    return source;
}

void AccelerometerSource::setShared(std::shared_ptr<AccelerometerSource> source) {
    std::lock_guard lock(gSourceMutex);
    gSharedSource = std::move(source);
    gSourceChosen = gSharedSource != nullptr;
}

void ManualAccelerometer::send(double x, double y, double z, double timestamp) {
    deliver({x, y, z, timestamp < 0 ? fnd::Clock::shared().now() : timestamp});
}

std::shared_ptr<CSVAccelerometer> CSVAccelerometer::load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return nullptr;
    auto source = std::shared_ptr<CSVAccelerometer>(new CSVAccelerometer());
    std::string line;
    while (std::getline(in, line)) {
        for (char& c : line)
            if (c == ',')
                c = ' ';
        std::istringstream fields(line);
        Acceleration a;
        if (fields >> a.timestamp >> a.x >> a.y >> a.z)
            source->samples_.push_back(a);
    }
    return source->samples_.empty() ? nullptr : source;
}

void CSVAccelerometer::start() {
    schedule(++generation_, 0, fnd::Clock::shared().now());
}

void CSVAccelerometer::stop() {
    ++generation_;
}

void CSVAccelerometer::schedule(std::uint64_t generation, std::size_t index, double origin) {
    if (index >= samples_.size()) {
        // Loop: the next pass starts one sample interval after the last sample.
        const double span = samples_.back().timestamp - samples_.front().timestamp;
        origin += span + (samples_.size() > 1 ? span / double(samples_.size() - 1) : 0.01);
        index = 0;
    }
    const double due = origin + samples_[index].timestamp - samples_.front().timestamp;
    const double delay = std::max(0.0, due - fnd::Clock::shared().now());
    std::weak_ptr<AccelerometerSource> weak = weak_from_this();
    sampleQueue()->after(delay, [weak, generation, index, origin] {
        auto self = std::static_pointer_cast<CSVAccelerometer>(weak.lock());
        if (!self || generation != self->generation_.load())
            return;
        Acceleration sample = self->samples_[index];
        sample.timestamp = fnd::Clock::shared().now();
        self->deliver(sample);
        self->schedule(generation, index + 1, origin);
    });
}

std::shared_ptr<IIOAccelerometer> IIOAccelerometer::find(const std::string& root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const auto folder = entry.path();
        if (!std::filesystem::exists(folder / "in_accel_x_raw", ec))
            continue;
        auto source = std::shared_ptr<IIOAccelerometer>(new IIOAccelerometer());
        source->folder_ = folder.string();
        double common = 1;
        bool hasCommon = readNumber(folder / "in_accel_scale", common);
        const char* axes[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            double scale;
            source->scale_[i] = readNumber(folder / ("in_accel_" + std::string(axes[i]) + "_scale"), scale) ? scale
                                : hasCommon                                                                 ? common
                                                                                                            : 1.0;
        }
        return source;
    }
    return nullptr;
}

void PolledAccelerometer::start() {
    poll(++generation_);
}

void PolledAccelerometer::stop() {
    ++generation_;
}

void PolledAccelerometer::poll(std::uint64_t generation) {
    std::weak_ptr<AccelerometerSource> weak = weak_from_this();
    sampleQueue()->after(interval_, [weak, generation] {
        auto self = std::static_pointer_cast<PolledAccelerometer>(weak.lock());
        if (!self || generation != self->generation_.load())
            return;
        if (const std::optional<Acceleration> sample = self->read())
            self->deliver(*sample);
        self->poll(generation);
    });
}

std::optional<Acceleration> IIOAccelerometer::read() {
    const char* axes[3] = {"x", "y", "z"};
    double raw[3];
    for (int i = 0; i < 3; ++i)
        if (!readNumber(std::filesystem::path(folder_) / ("in_accel_" + std::string(axes[i]) + "_raw"), raw[i]))
            return std::nullopt;
    return Acceleration{raw[0] * scale_[0] / kStandardGravity, raw[1] * scale_[1] / kStandardGravity,
                        raw[2] * scale_[2] / kStandardGravity, fnd::Clock::shared().now()};
}

std::optional<Acceleration> RestingAccelerometer::read() {
    return Acceleration{0, -1, 0, fnd::Clock::shared().now()};
}

MotionManager::MotionManager() = default;

MotionManager::~MotionManager() {
    stopAccelerometerUpdates();
}

bool MotionManager::isAccelerometerAvailable() const {
    return AccelerometerSource::shared() != nullptr;
}

void MotionManager::startAccelerometerUpdates(std::shared_ptr<fnd::OperationQueue> queue,
                                              std::function<void(const Acceleration&)> handler) {
    stopAccelerometerUpdates();
    auto source = AccelerometerSource::shared();
    if (!source)
        return;
    int id = source->subscribe([queue, handler](const Acceleration& sample) {
        if (queue)
            queue->addOperation(fnd::BlockOperation::create([handler, sample] { handler(sample); }));
        else
            handler(sample);
    });
    std::lock_guard lock(mutex_);
    source_ = source;
    subscription_ = id;
}

void MotionManager::stopAccelerometerUpdates() {
    std::shared_ptr<AccelerometerSource> source;
    int id;
    {
        std::lock_guard lock(mutex_);
        source = std::move(source_);
        id = subscription_;
        subscription_ = 0;
    }
    if (source)
        source->unsubscribe(id);
}

bool MotionManager::isAccelerometerActive() const {
    std::lock_guard lock(mutex_);
    return source_ != nullptr;
}

} // namespace capture
