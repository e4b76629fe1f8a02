// Accelerometer samples for the camera (the platform's motion manager). Samples are accelerations in g along the
// device axes. They come from one process-wide source: a test's ManualAccelerometer, a CSV file ("t,x,y,z" lines,
// t in seconds) replayed on the shared clock when VINDEL_ACCELEROMETER names one, or the machine's IIO
// accelerometer (/sys/bus/iio/devices/*/in_accel_{x,y,z}_raw x scale / 9.80665) read at 100 Hz; without any (a
// desktop), a device lying still in portrait, so that whatever waits for a steady camera goes ahead.
//
// Ownership: a MotionManager belongs to its user; the source is shared. Threads: any. Handlers run as operations
// on the queue given to startAccelerometerUpdates.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/OperationQueue.h"

namespace capture {

// The motion manager's update interval when none is set, and the pace of a resting device's samples.
inline constexpr double kDefaultAccelerometerUpdateInterval = 0.01;

struct Acceleration {
    double x = 0, y = 0, z = 0;
    // Seconds of the shared clock.
    double timestamp = 0;
};

class AccelerometerSource : public std::enable_shared_from_this<AccelerometerSource> {
public:
    using Handler = std::function<void(const Acceleration&)>;
    virtual ~AccelerometerSource();
    // Adds a receiver; returns its id. The source runs while it has receivers.
    int subscribe(Handler handler);
    void unsubscribe(int id);

    // The source in force (see above); never null.
    static std::shared_ptr<AccelerometerSource> shared();
    // The source a machine gives: the CSV file at `csvPath` when it holds samples, else the first IIO
    // accelerometer under `iioRoot`, else a resting device.
    static std::shared_ptr<AccelerometerSource> machineSource(const std::string& csvPath, const std::string& iioRoot);
    // Installs a source for the process; nullptr goes back to the machine's.
    static void setShared(std::shared_ptr<AccelerometerSource> source);
    // Returns once every timed sample that has fallen due by now has been read and handed to the receivers. Under
    // a manual clock, advance() hands a due sample to the source's queue before it returns, so a test that
    // advances the clock and then calls this sees the sample without waiting for time to pass. Not from a handler.
    void waitForDueSamples() const;

protected:
    void deliver(const Acceleration& sample);
    virtual void start() {}
    virtual void stop() {}
    bool hasReceivers() const;
    // The serial queue on which timed sources read and deliver their samples, one at a time and in order.
    const std::shared_ptr<fnd::DispatchQueue>& sampleQueue() const { return sampleQueue_; }

private:
    const std::shared_ptr<fnd::DispatchQueue> sampleQueue_ =
        fnd::DispatchQueue::serial("com.morvane.capture.accelerometer");
    mutable std::mutex mutex_;
    std::vector<std::pair<int, Handler>> receivers_;
    int nextId_ = 1;
};

// Samples a test hands over one by one.
class ManualAccelerometer final : public AccelerometerSource {
public:
    // Delivers one sample to every receiver, stamped with the shared clock when `timestamp` is negative.
    void send(double x, double y, double z, double timestamp = -1);
};

// Replays "t,x,y,z" lines on the shared clock from the moment it starts, looping; lines that do not parse are
// skipped.
class CSVAccelerometer final : public AccelerometerSource {
public:
    static std::shared_ptr<CSVAccelerometer> load(const std::string& path);
    std::size_t sampleCount() const { return samples_.size(); }

protected:
    void start() override;
    void stop() override;

private:
    void schedule(std::uint64_t generation, std::size_t index, double origin);
    std::vector<Acceleration> samples_;
    std::atomic<std::uint64_t> generation_{0};
};

// The first IIO device with in_accel_x_raw, polled every 10 ms of the shared clock.
// A source that reads a sample every `interval` seconds on its sample queue while it has receivers; a read that
// gives nothing is skipped.
class PolledAccelerometer : public AccelerometerSource {
public:
    explicit PolledAccelerometer(double interval) : interval_(interval) {}
    double interval() const { return interval_; }

protected:
    void start() override;
    void stop() override;
    virtual std::optional<Acceleration> read() = 0;

private:
    void poll(std::uint64_t generation);
    double interval_;
    std::atomic<std::uint64_t> generation_{0};
};

class IIOAccelerometer final : public PolledAccelerometer {
public:
    IIOAccelerometer() : PolledAccelerometer(0.01) {}
    // Null when the machine has none.
    static std::shared_ptr<IIOAccelerometer> find(const std::string& root = "/sys/bus/iio/devices");

protected:
    std::optional<Acceleration> read() override;

private:
    std::string folder_;
    double scale_[3] = {1, 1, 1};
};

// A device at rest in portrait: gravity (0, -1, 0) every `interval` seconds of the shared clock while it has
// receivers.
class RestingAccelerometer final : public PolledAccelerometer {
public:
    explicit RestingAccelerometer(double interval = kDefaultAccelerometerUpdateInterval)
        : PolledAccelerometer(interval) {}

protected:
    std::optional<Acceleration> read() override;
};

class MotionManager {
public:
    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isAccelerometerAvailable() const;
    double accelerometerUpdateInterval() const { return accelerometerInterval_; }
    void setAccelerometerUpdateInterval(double seconds) { accelerometerInterval_ = seconds; }
    double deviceMotionUpdateInterval() const { return deviceMotionInterval_; }
    void setDeviceMotionUpdateInterval(double seconds) { deviceMotionInterval_ = seconds; }

    // Each sample becomes one operation on `queue` calling `handler`. Starting again replaces the handler.
    void startAccelerometerUpdates(std::shared_ptr<fnd::OperationQueue> queue,
                                   std::function<void(const Acceleration&)> handler);
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AccelerometerSource> source_;
    int subscription_ = 0;
    double accelerometerInterval_ = kDefaultAccelerometerUpdateInterval;
    double deviceMotionInterval_ = kDefaultAccelerometerUpdateInterval;
};

} // namespace capture
