// The timeline on tweeny: start order, the steps tweens take, late starts, backward jumps, resets.
#include "Timeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the entries of a script did, in order: "name" for a callback, "name=value" for a tween step.
using Log = std::vector<std::string>;

// Schedules a callback that appends `name` when fired at `time` seconds. The log is captured by
// reference, so it must outlive the timeline's updates.
void callback(Timeline& timeline, Log& log, float time, const std::string& name) {
    timeline.addCallback(time, [&log, name] { log.push_back(name); });
}

void tween(Timeline& timeline, Log& log, float time, const std::string& name,
           std::initializer_list<Timeline::Segment> segments, float from = 0.0f) {
    // Each step logs the value to four decimals, so float noise below 0.00005 does not change the
    // expected text.
    timeline.addTween(time, from, segments, [&log, name](float v) {
        log.push_back(fmt::format("{}={:.4f}", name, v));
        return false;
    });
}

// Every real clock value in the cases is zero or more, so -1 cannot collide with one.
constexpr int64_t kReset = -1; // in a clock sequence: Timeline::reset instead of an update

// Each case writes its script into a fresh timeline, feeds it the clock values in order, then
// compares the whole log and the running count.
TEST(TimelineTest, ScriptsRunByTheClock) {
    struct Case {
        const char* what;
        std::function<void(Timeline&, Log&)> script;
        std::vector<int64_t> clock; // ms
        Log expected;
        std::size_t running; // tweens left running at the end
    };
    // The two-segment tween goes from 0 to 1 in 600 ms, then back over 1200 ms. At 1200 ms it is
    // halfway back (0.5), and at 1800 ms it is exactly 0. An entry at one frame is due at 41 ms,
    // so after the reset, 40 ms fires nothing and 41 ms fires it once.
    const Case cases[] = {
        {"equal starts: the entry added last runs first",
         [](Timeline& t, Log& l) {
             // c is due at 500 ms, while a and b are due at 1000 ms. So 999 fires only c, and 1000
             // fires b before a.
             callback(t, l, 1.0f, "a");
             callback(t, l, 1.0f, "b");
             callback(t, l, 0.5f, "c");
         },
         {999, 1000, 2000},
         {"c", "b", "a"},
         0},
        {"a tween gets its first step with the first non-zero time after its start; dt = 0 steps nothing",
         [](Timeline& t, Log& l) { tween(t, l, 0.5f, "t", {{1.0f, 1000}}); },
         {500, 500, 750, 750, 750},
         {"t=0.2500"},
         1},
        {"a tween reached 2500 ms late delivers its target once and never runs",
         [](Timeline& t, Log& l) { tween(t, l, 1.0f, "t", {{1.0f, 1000}}); },
         {0, 3500, 4000},
         {"t=1.0000"},
         0},
        {"a tween started between updates is stepped by the time since its start",
         [](Timeline& t, Log& l) { tween(t, l, 0.1f, "t", {{10.0f, 1000}}); },
         {0, 350, 600},
         {"t=2.5000", "t=5.0000"},
         1},
        {"a finished tween is removed; the others keep their order",
         [](Timeline& t, Log& l) {
             // At 150 ms the short tween is 50 ms past its end, so it yields 1.0 and is removed.
             // In each update, long, added last, logs before short.
             tween(t, l, 0.0f, "short", {{1.0f, 100}});
             tween(t, l, 0.0f, "long", {{1.0f, 1000}});
         },
         {0, 50, 150, 250},
         {"long=0.0500", "short=0.5000", "long=0.1500", "short=1.0000", "long=0.2500"},
         1},
        {"two segments go out and back",
         [](Timeline& t, Log& l) { tween(t, l, 0.0f, "t", {{1.0f, 600}, {0.0f, 1200}}); },
         {0, 300, 1200, 1800, 2000},
         {"t=0.5000", "t=0.5000", "t=0.0000"},
         0},
        {"60 s back to 10 s: running tweens dropped without a step, entries up to 10 s replayed in order",
         [](Timeline& t, Log& l) {
             // At 6000 ms: c1, t at 4000 of 10000 ms (0.4), then c5. At 60000 ms: t ends at 1.0,
             // c20 fires, and u at 30000 of 60000 ms gives 0.5. Going back to 10000 ms drops u and
             // replays c1, t at 8000 ms (0.8), and c5.
             callback(t, l, 1.0f, "c1");
             tween(t, l, 2.0f, "t", {{1.0f, 10000}});
             callback(t, l, 5.0f, "c5");
             tween(t, l, 30.0f, "u", {{1.0f, 60000}});
             callback(t, l, 20.0f, "c20");
         },
         {6000, 60000, 10000},
         {"c1", "t=0.4000", "c5", "t=1.0000", "c20", "u=0.5000", "c1", "t=0.8000", "c5"},
         1},
        {"after a reset nothing starts before its start",
         [](Timeline& t, Log& l) { callback(t, l, 1.0f / Timeline::fps, "first"); },
         {100, kReset, 0, 40, 41, 41},
         {"first", "first"},
         0},
        {"a reset drops running tweens without a final step and rewinds to 0",
         [](Timeline& t, Log& l) { tween(t, l, 0.0f, "t", {{1.0f, 1000}}); },
         {0, 200, kReset, 100},
         {"t=0.2000", "t=0.1000"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline timeline;
        Log log;
        c.script(timeline, log);
        // Adding entries only schedules them; nothing runs before the first update.
        EXPECT_EQ(timeline.runningCount(), 0u) << "nothing starts while the script is written";
        for (const int64_t now : c.clock) {
            if (now == kReset) {
                timeline.reset();
                EXPECT_EQ(timeline.runningCount(), 0u);
                // reset rewinds the clock to 0 as well as emptying the running tweens.
                EXPECT_EQ(timeline.lastTime(), 0);
            } else {
                timeline.update(now);
                // lastTime follows the given clock even when it goes backward.
                EXPECT_EQ(timeline.lastTime(), now);
            }
        }
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(timeline.runningCount(), c.running);
    }
}

// A 9200 ms tween from 40 to -24, fed in uneven steps, must end on exactly -24, with no tolerance,
// and must never step afterwards.
TEST(TimelineTest, FinishedTweenEndsOnItsExactTarget) {
    // Whole-duration steps leave tweeny's float progress just short of 1.
    for (const std::vector<int64_t>& steps : {std::vector<int64_t>{23, 40, 100}, std::vector<int64_t>{16, 17}}) {
        Timeline timeline;
        std::vector<float> values;
        timeline.addTween(0.0f, 40.0f, {{-24.0f, 9200}}, [&values](float v) {
            values.push_back(v);
            return false;
        });
        int64_t now = 0;
        timeline.update(now);
        for (std::size_t i = 0; now < 9200; ++i) {
            // Clamping makes the last update land exactly on 9200, whatever the step pattern, and
            // the loop ends there.
            now = std::min<int64_t>(now + steps[i % steps.size()], 9200);
            timeline.update(now);
        }
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), -24.0f);
        EXPECT_EQ(timeline.runningCount(), 0u);
        const std::size_t count = values.size();
        timeline.update(now + 100);
        EXPECT_EQ(values.size(), count) << "no step after the end";
    }
}

TEST(TimelineTest, EntryAddedAfterItsStartStartsAtOnceAndOnlyOnce) {
    Timeline timeline;
    Log log;
    callback(timeline, log, 1.0f, "c1");
    callback(timeline, log, 3.0f, "c3");
    // At 2000 ms c1 has fired, and c3, due at 3000 ms, is still waiting.
    timeline.update(2000);
    ASSERT_EQ(log, Log{"c1"});

    // Both entries are due before the timeline's 2000 ms, so adding them starts them at once. The
    // tween, due at 1500 ms, is stepped by 500 of 1000 ms to 0.5.
    callback(timeline, log, 0.5f, "late callback");
    tween(timeline, log, 1.5f, "late tween", {{1.0f, 1000}});
    EXPECT_EQ(log, (Log{"c1", "late callback", "late tween=0.5000"})) << "started in the add";
    EXPECT_EQ(timeline.runningCount(), 1u);

    // At 3000 ms the late tween is 1500 ms past its start and yields 1.0, then c3 fires. The late
    // callback does not fire again.
    timeline.update(3000);
    EXPECT_EQ(log, (Log{"c1", "late callback", "late tween=0.5000", "late tween=1.0000", "c3"}))
        << "the waiting entry still starts, the late ones do not start again";
    EXPECT_EQ(timeline.runningCount(), 0u);
}

// Start times are frame / fps seconds, truncated to whole milliseconds. The expected values fit 24
// frames a second: frame 1 is 41.67 ms, kept as 41, and frame 707 is 29458.33 ms, kept as 29458.
TEST(TimelineTest, StartTimesAreTruncatedMilliseconds) {
    Timeline timeline;
    for (const int frame : {1, 500, 707, 1210, 3300}) {
        timeline.addCallback(static_cast<float>(frame) / Timeline::fps, [] {});
    }
    std::vector<int64_t> starts;
    for (const auto& entry : timeline.scheduled()) {
        starts.push_back(entry.startMs);
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{41, 20833, 29458, 50416, 137500}));
}

// Only segments from 1 to maxSegmentMs milliseconds are accepted, and at least one segment is
// needed. Anything else throws and leaves the schedule unchanged.
TEST(TimelineTest, SegmentsTweenyCannotHoldAreRefused) {
    Timeline timeline;
    const auto add = [&timeline](std::initializer_list<Timeline::Segment> segments) {
        timeline.addTween(0.0f, 0.0f, segments, [](float) { return false; });
    };
    EXPECT_NO_THROW(add({{1.0f, Timeline::maxSegmentMs}}));
    EXPECT_EQ(timeline.scheduled().size(), 1u);
    // 65535 is the largest value an unsigned 16-bit number holds.
    EXPECT_EQ(timeline.scheduled().front().prototype->duration(), 65535u);

    struct Case {
        std::initializer_list<Timeline::Segment> segments;
        const char* text;
    };
    const Case refused[] = {
        {{{1.0f, 70000}}, "70000 ms"},
        {{{1.0f, 600}, {0.0f, 65536}}, "65536 ms"},
        {{{1.0f, 0}}, "0 ms"},
        {{}, "at least one segment"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        try {
            // A refused add throws, and its message must name the offending value. Even a tween's
            // second segment is checked, as 65536 shows.
            add(c.segments);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        // After every refusal the one accepted entry is still the only one.
        EXPECT_EQ(timeline.scheduled().size(), 1u) << "the timeline is unchanged";
    }
}

} // namespace
