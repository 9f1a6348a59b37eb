#pragma once

#include "Tweeny.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

// The show's schedule: tweens and callbacks by start time, run from the show clock in milliseconds.
// Entries are kept sorted by start; a clock that goes backwards starts the schedule over and
// replays every entry that is due. Main thread only; callbacks run inside update() (or inside an
// add for an entry that is already due) and whatever they throw passes through.
class Timeline {
public:
    // A started copy of a tween.
    struct IRun {
        virtual ~IRun() = default;
        // Steps by dt milliseconds; dt = 0 does nothing, no step callback included.
        virtual void update(int32_t dtMs) = 0;
        virtual bool isFinished() const = 0;
        virtual uint32_t remaining() const = 0; // milliseconds
    };

    // A scheduled tween, copied whenever it starts.
    struct ProtoBase {
        virtual ~ProtoBase() = default;
        virtual std::unique_ptr<IRun> instantiate() const = 0;
        virtual uint32_t duration() const = 0; // milliseconds
    };

    template <typename Tween>
    struct RunHolder;
    template <typename Tween>
    struct ProtoHolder;

    struct Entry {
        int64_t startMs = 0;
        std::unique_ptr<ProtoBase> prototype; // null for a callback
        std::function<void()> callback;       // empty for a tween
    };

    // One leg of a tween: to a value in a number of milliseconds, linear.
    struct Segment {
        float to = 0.0f;
        uint32_t ms = 0;
    };

    // Receives the tween's current value; returns whether to unregister (false: stay registered).
    using StepCallback = std::function<bool(float)>;

    // tweeny keeps a segment's duration in 16 bits and would wrap a longer one.
    static constexpr uint32_t maxSegmentMs = 65535;

    Timeline();

    // A tween from `from` through the segments, starting at `time` seconds. A tween without
    // segments, or with a segment of 0 ms (no defined values) or longer than maxSegmentMs, is a
    // fatal error and leaves the timeline as it was.
    void addTween(float time, float from, std::initializer_list<Segment> segments, StepCallback onStep);

    template <typename F>
    void addCallback(float time, F&& callable) {
        Entry entry;
        entry.startMs = startOf(time);
        entry.callback = std::function<void()>(std::forward<F>(callable));
        insertEntry(std::move(entry));
    }

    // Steps the running tweens by the time since the last update, then starts the entries that
    // have become due. A time earlier than the last one resets first.
    void update(int64_t nowMs);
    // Drops the running tweens without a further step and rewinds to 0; the entries stay.
    void reset();

    const std::vector<Entry>& scheduled() const { return entries; }
    std::size_t runningCount() const { return running.size(); }
    int64_t lastTime() const { return lastTimeMs; }

    static constexpr float fps = 24.0f; // the show script counts in frames of this rate

private:
    static int64_t startOf(float seconds);
    void insertEntry(Entry&& entry);
    // Starts an entry `elapsedMs` after its start.
    void activateEntry(const Entry& entry, int64_t elapsedMs);

    std::vector<Entry> entries;
    std::vector<std::unique_ptr<IRun>> running; // in start order
    std::size_t nextIndex = 0;                  // the first entry not started yet
    int64_t lastTimeMs = 0;
};

template <typename Tween>
struct Timeline::RunHolder final : Timeline::IRun {
    explicit RunHolder(const Tween& prototype) : tween(prototype) {}

    void update(int32_t dtMs) override;
    bool isFinished() const override {
        return (tween.duration() != 0 && elapsedMs >= static_cast<int64_t>(tween.duration())) ||
               tween.progress() >= 1.0f;
    }
    uint32_t remaining() const override {
        const int64_t left = static_cast<int64_t>(tween.duration()) - elapsedMs;
        return left > 0 ? static_cast<uint32_t>(left) : 0;
    }

    Tween tween;
    int32_t elapsedMs = 0;
};

template <typename Tween>
struct Timeline::ProtoHolder final : Timeline::ProtoBase {
    explicit ProtoHolder(Tween prototype) : tween(std::move(prototype)) {}

    std::unique_ptr<IRun> instantiate() const override { return std::make_unique<RunHolder<Tween>>(tween); }
    uint32_t duration() const override { return tween.duration(); }

    Tween tween;
};

extern template struct Timeline::RunHolder<tweeny::tween<float>>;
extern template struct Timeline::ProtoHolder<tweeny::tween<float>>;
