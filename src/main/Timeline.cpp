#include "Timeline.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace {

int32_t clampToInt32(int64_t ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

template <typename Tween>
void Timeline::RunHolder<Tween>::update(int32_t dtMs) {
    if (dtMs == 0) {
        return; // tweeny would still call the step callbacks
    }
    elapsedMs = clampToInt32(static_cast<int64_t>(elapsedMs) + dtMs);
    if (tween.duration() != 0 && elapsedMs >= static_cast<int64_t>(tween.duration())) {
        // tweeny's float progress stops just short of 1 after whole-duration steps: seek to the
        // end itself, so that the last step delivers exactly the target value.
        tween.step(1.0f);
    } else {
        tween.step(dtMs);
    }
}

template struct Timeline::RunHolder<tweeny::tween<float>>;
template struct Timeline::ProtoHolder<tweeny::tween<float>>;

Timeline::Timeline() {
    entries.reserve(32);
}

int64_t Timeline::startOf(float seconds) {
    return static_cast<int64_t>(seconds * 1000.0f); // truncated toward zero
}

void Timeline::addTween(float time, float from, std::initializer_list<Segment> segments, StepCallback onStep) {
    if (segments.size() == 0) {
        logging::fatal("A tween needs at least one segment", logging::StackTrace());
    }
    tweeny::tween<float> tween = tweeny::from(from);
    for (const Segment& segment : segments) {
        if (segment.ms == 0 || segment.ms > maxSegmentMs) {
            logging::fatal(fmt::format("A tween segment of {} ms cannot be scheduled: segments last 1 to {} ms",
                                       segment.ms, maxSegmentMs),
                           logging::StackTrace());
        }
        tween.to(segment.to).during(static_cast<uint16_t>(segment.ms));
    }
    tween.onStep(std::move(onStep));

    Entry entry;
    entry.startMs = startOf(time);
    entry.prototype = std::make_unique<ProtoHolder<tweeny::tween<float>>>(std::move(tween));
    insertEntry(std::move(entry));
}

void Timeline::insertEntry(Entry&& entry) {
    // Before the entries of the same start: among equal starts the one added last runs first.
    const auto position = std::lower_bound(entries.begin(), entries.end(), entry.startMs,
                                           [](const Entry& e, int64_t start) { return e.startMs < start; });
    const auto index = static_cast<std::size_t>(position - entries.begin());
    entries.insert(position, std::move(entry));
    const Entry& inserted = entries[index];
    if (index < nextIndex || inserted.startMs < lastTimeMs) {
        // Already due: start it now, once; nextIndex keeps pointing at the same waiting entry.
        ++nextIndex;
        activateEntry(inserted, lastTimeMs - inserted.startMs);
    }
}

void Timeline::activateEntry(const Entry& entry, int64_t elapsedMs) {
    if (!entry.prototype) {
        entry.callback();
        return;
    }
    std::unique_ptr<IRun> run = entry.prototype->instantiate();
    if (elapsedMs > 0) {
        // Started between two updates: catch up with the time since the start.
        run->update(clampToInt32(elapsedMs));
    }
    if (!run->isFinished()) {
        running.push_back(std::move(run));
    }
}

void Timeline::update(int64_t nowMs) {
    if (nowMs < lastTimeMs) {
        reset();
    }
    const uint32_t dt = static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(lastTimeMs);
    const int32_t step = clampToInt32(dt);
    for (auto run = running.begin(); run != running.end();) {
        (*run)->update(step);
        run = (*run)->isFinished() ? running.erase(run) : run + 1;
    }
    while (nextIndex < entries.size() && entries[nextIndex].startMs <= nowMs) {
        activateEntry(entries[nextIndex], nowMs - entries[nextIndex].startMs);
        ++nextIndex;
    }
    lastTimeMs = nowMs;
}

void Timeline::reset() {
    running.clear();
    nextIndex = 0;
    lastTimeMs = 0;
}
