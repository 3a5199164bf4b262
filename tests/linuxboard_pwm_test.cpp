// The light's software PWM on made-up clocks: edge times exact to the
// nanosecond, steady levels at duty 0 and full duty, duty changes at period
// boundaries, no drift and no lost duty under late wake-ups, and the
// generator's own thread (signals blocked there, a clean stop). On the real
// clock, where a made-up one would hide it: a new duty wakes the thread
// asleep at a steady level, and its scheduling.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/pwm_schedule.h"
#include "linuxboard/soft_pwm.h"

namespace {

using linuxboard::PwmSchedule;
using linuxboard::PwmStretch;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUs = 1'000;

struct Edge {
    int64_t at_ns;
    bool high;
    bool operator==(const Edge& other) const { return at_ns == other.at_ns && high == other.high; }
};

std::ostream& operator<<(std::ostream& out, const Edge& e)
{
    return out << (e.high ? "high@" : "low@") << e.at_ns;
}

// Time moves only when the generator sleeps: to the deadline, plus whatever
// lateness says. After a given number of sleeps it asks the loop to stop;
// on_wake runs at each wake-up, before the loop looks at the duty again. A
// wait for a new duty runs on_steady, which may move the time on and change
// the duty; a wait that nothing ends stops the loop.
class SteppingTimer : public linuxboard::PwmTimer {
public:
    SteppingTimer(std::atomic<bool>& stop, int sleeps) : stop_(stop), sleeps_left_(sleeps) {}
    int64_t now_ns() override { return now_; }
    void sleep_until_ns(int64_t deadline_ns) override
    {
        wakes.push_back(deadline_ns);
        now_ = std::max(now_, deadline_ns) + (lateness ? lateness() : 0);
        if (on_wake) {
            on_wake(now_);
        }
        if (--sleeps_left_ == 0) {
            stop_.store(true);
        }
    }
    void wait_for_change(const std::atomic<int>& word, int seen) override
    {
        steady_waits.push_back(now_);
        if (on_steady) {
            on_steady(now_);
        }
        if (word.load() == seen) {
            stop_.store(true);
        }
    }
    void notify_change(const std::atomic<int>&) override {}
    std::function<int64_t()> lateness;
    std::function<void(int64_t)> on_wake;
    std::function<void(int64_t&)> on_steady;
    std::vector<int64_t> wakes;         // deadlines asked for
    std::vector<int64_t> steady_waits;  // when each wait for a new duty began

private:
    std::atomic<bool>& stop_;
    int sleeps_left_;
    int64_t now_ = 0;
};

class RecordingOutput : public linuxboard::PwmOutput {
public:
    explicit RecordingOutput(linuxboard::PwmTimer& timer) : timer_(timer) {}
    // Every write is recorded, a failed one too; from write number fail_from
    // (counted from 0) on each fails with fail_with.
    int set(bool high) override
    {
        edges.push_back({timer_.now_ns(), high});
        return fail_from >= 0 && edges.size() > static_cast<std::size_t>(fail_from) ? fail_with : 0;
    }
    std::vector<Edge> edges;
    int fail_from = -1;
    int fail_with = 0;

private:
    linuxboard::PwmTimer& timer_;
};

struct PwmRun {
    std::atomic<int> duty;
    std::atomic<bool> stop{false};
    SteppingTimer timer;
    RecordingOutput output{timer};
    PwmSchedule schedule;
    PwmRun(int range, int initial, int sleeps) : duty(initial), timer(stop, sleeps), schedule(range, 0) {}
    int go() { return linuxboard::run_pwm(schedule, output, timer, duty, stop); }
};

// The edges of periods [0, periods) at a fixed duty, on time.
std::vector<Edge> ideal(int range, int duty, int periods)
{
    const int64_t period = range * PwmSchedule::kStepNs;
    std::vector<Edge> edges;
    for (int k = 0; k < periods; ++k) {
        edges.push_back({k * period, true});
        edges.push_back({k * period + duty * PwmSchedule::kStepNs, false});
    }
    return edges;
}

TEST(SoftPwm, PeriodAndDutyAreExactAtEveryDuty)
{
    const struct {
        int range;
        int duty;
    } cases[] = {{100, 1}, {100, 10}, {100, 40}, {100, 60}, {100, 99}, {50, 25}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range) + " duty " + std::to_string(c.duty));
        PwmRun run(c.range, c.duty, 2 * 5);  // two stretches per period
        run.go();
        EXPECT_EQ(run.output.edges, ideal(c.range, c.duty, 5));
    }
    // Range 100 is the light's: a period of 10 ms.
    EXPECT_EQ(PwmSchedule(100, 0).period_ns(), 10 * kMs);
}

TEST(SoftPwm, DutyZeroAndFullDutyHoldTheLineSteadyWithoutWakingUp)
{
    for (const int duty : {0, 100, -5, 250}) {
        SCOPED_TRACE("duty " + std::to_string(duty));
        PwmRun run(100, duty, 20);
        run.go();
        // One write, then one wait for a new duty, and no sleep at all.
        const bool high = duty >= 100;
        EXPECT_EQ(run.output.edges, (std::vector<Edge>{{0, high}}));
        EXPECT_EQ(run.timer.steady_waits, (std::vector<int64_t>{0}));
        EXPECT_EQ(run.timer.wakes, (std::vector<int64_t>{}));
    }
}

TEST(SoftPwm, ADutyChangeTakesEffectAtTheNextPeriod)
{
    // From a pulsing duty the change is seen at a wake-up; from a steady
    // level, where the generator waits for it, at the moment it is made.
    const struct {
        const char* what;
        int from;
        int to;
        int64_t change_at;
        std::vector<Edge> edges;
    } cases[] = {
        {"longer, at the falling edge", 60, 80, 6 * kMs,
         {{0, true}, {6 * kMs, false}, {10 * kMs, true}, {18 * kMs, false}, {20 * kMs, true}, {28 * kMs, false}}},
        {"shorter, at the falling edge", 60, 20, 6 * kMs,
         {{0, true}, {6 * kMs, false}, {10 * kMs, true}, {12 * kMs, false}, {20 * kMs, true}, {22 * kMs, false}}},
        {"off", 60, 0, 6 * kMs, {{0, true}, {6 * kMs, false}}},
        {"full, while off, mid-period", 0, 100, 13 * kMs, {{0, false}, {20 * kMs, true}}},
        {"from full to half, at a period boundary", 100, 50, 10 * kMs,
         {{0, true}, {15 * kMs, false}, {20 * kMs, true}, {25 * kMs, false}}},
        {"from full to half, mid-period", 100, 50, 13 * kMs, {{0, true}, {25 * kMs, false}}},
        {"from off to 30, mid-period", 0, 30, 4 * kMs, {{0, false}, {10 * kMs, true}, {13 * kMs, false},
                                                         {20 * kMs, true}, {23 * kMs, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PwmRun run(100, c.from, 0);
        run.timer.on_wake = [&](int64_t now) {
            if (now == c.change_at) {
                run.duty.store(c.to);
            }
            if (now >= 30 * kMs) {
                run.stop.store(true);
            }
        };
        bool changed = false;
        run.timer.on_steady = [&](int64_t& now) {
            if (!changed && now < c.change_at) {
                now = c.change_at;
                run.duty.store(c.to);
                changed = true;
            }
        };
        run.go();
        EXPECT_EQ(run.output.edges, c.edges);
    }
}

TEST(SoftPwm, RandomLateWakeUpsLoseNoPeriodAndStayBounded)
{
    // Every wake-up comes up to 3 ms late. Over 10,000 periods at duty 40 no
    // period is lost, each rising edge stays within its bounds around its
    // place on the grid (at most the learnt lead early, 3 ms late) and each
    // pulse within its bounds around 4 ms.
    constexpr int kPeriods = 10'000;
    constexpr int64_t kLead = linuxboard::kPwmMaxLeadNs;
    PwmRun run(100, 40, 2 * kPeriods);
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> late(0, 3 * kMs);
    run.timer.lateness = [&] { return late(random); };
    run.go();
    const auto grid = ideal(100, 40, kPeriods);
    ASSERT_EQ(run.output.edges.size(), grid.size());
    for (std::size_t i = 0; i < grid.size(); i += 2) {
        const Edge& rise = run.output.edges[i];
        const Edge& fall = run.output.edges[i + 1];
        ASSERT_TRUE(rise.high && !fall.high) << i;
        ASSERT_GE(rise.at_ns, grid[i].at_ns - kLead) << i;
        ASSERT_LE(rise.at_ns, grid[i].at_ns + 3 * kMs) << i;
        ASSERT_GE(fall.at_ns - rise.at_ns, 4 * kMs - kLead) << i;
        ASSERT_LE(fall.at_ns - rise.at_ns, 4 * kMs + kLead + 3 * kMs) << i;
    }
    // Each sleep aims at its edge or at most the lead bound before it.
    for (std::size_t i = 1; i < run.timer.wakes.size(); i += 2) {
        const int64_t before_grid = (10 * kMs - run.timer.wakes[i] % (10 * kMs)) % (10 * kMs);
        ASSERT_LE(before_grid, kLead) << run.timer.wakes[i];
    }
}

TEST(SoftPwm, ASteadyWakeUpLatencyIsLearntAndTheEdgesLandOnTime)
{
    // What an emulated machine shows: the wake-up that ends each 9 ms low
    // stretch comes 500 us late, the one that ends the 1 ms pulse 200 us late.
    // At first a late rise shifts its pulse rather than shortening it; once
    // the generator has learnt both latencies, every edge lands on the grid.
    constexpr int kPeriods = 200;
    PwmRun run(100, 10, 2 * kPeriods);
    int wake = 0;
    run.timer.lateness = [&] { return ++wake % 2 == 0 ? 500 * kUs : 200 * kUs; };
    run.go();
    ASSERT_EQ(run.output.edges.size(), 2u * kPeriods);
    EXPECT_EQ(run.output.edges[2].at_ns, 10 * kMs + 500 * kUs) << "the first late rise";
    EXPECT_EQ(run.output.edges[3].at_ns - run.output.edges[2].at_ns, 1 * kMs + 200 * kUs - 200 * kUs / 8)
        << "keeps its pulse, lengthened only by the fall's own lateness not yet learnt";
    for (std::size_t i = 2 * 100; i < run.output.edges.size(); i += 2) {
        const int64_t rise_on_grid = static_cast<int64_t>(i / 2) * 10 * kMs;
        EXPECT_NEAR(run.output.edges[i].at_ns, rise_on_grid, 10 * kUs) << i;
        EXPECT_NEAR(run.output.edges[i + 1].at_ns - run.output.edges[i].at_ns, 1 * kMs, 10 * kUs) << i;
    }
}

TEST(SoftPwm, AWakeUpTooLateForItsStretchMovesTheGridAndLosesNoPulse)
{
    PwmSchedule schedule(100, 0);
    const auto same = [](const PwmStretch& a, const PwmStretch& b) {
        return a.high == b.high && a.start_ns == b.start_ns && a.end_ns == b.end_ns && a.steady == b.steady;
    };
    EXPECT_TRUE(same(schedule.next(40, 0), {true, 0, 4 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 4 * kMs), {false, 4 * kMs, 10 * kMs}));
    // 32 ms late for the period at 10 ms: the period begins there, with its
    // whole pulse, and the grid with it.
    EXPECT_TRUE(same(schedule.next(40, 42 * kMs), {true, 42 * kMs, 46 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 46 * kMs), {false, 46 * kMs, 52 * kMs}));
    // 1 ms late, with room for the pulse: the pulse shifts, the grid holds.
    EXPECT_TRUE(same(schedule.next(40, 53 * kMs), {true, 53 * kMs, 57 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 57 * kMs), {false, 57 * kMs, 62 * kMs}));
    // 7 ms late, no room left for a 4 ms pulse: neither a runt, nor a pulse
    // into the next period, nor a period without one.
    EXPECT_TRUE(same(schedule.next(40, 69 * kMs), {true, 69 * kMs, 73 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 73 * kMs), {false, 73 * kMs, 79 * kMs}));
    // A fall after its period's end: the low rest is whole.
    EXPECT_TRUE(same(schedule.next(40, 79 * kMs), {true, 79 * kMs, 83 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 90 * kMs), {false, 90 * kMs, 96 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 96 * kMs), {true, 96 * kMs, 100 * kMs}));
    // A steady level whatever the lateness, and the grid goes on under it.
    EXPECT_TRUE(same(schedule.next(0, 100 * kMs), {false, 100 * kMs, 106 * kMs}));
    EXPECT_TRUE(same(schedule.next(0, 106 * kMs), {false, 106 * kMs, PwmStretch::kNeverNs, true}));
    EXPECT_TRUE(same(schedule.next(40, 151 * kMs), {false, 151 * kMs, 156 * kMs}));
    EXPECT_TRUE(same(schedule.next(40, 156 * kMs), {true, 156 * kMs, 160 * kMs}));
}

// A clock for the real thread: it sleeps until the test moves time on, so
// the test knows where the generator is at every step.
class HandCranked : public linuxboard::PwmTimer {
public:
    int64_t now_ns() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void sleep_until_ns(int64_t deadline_ns) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        asleep_until_ = deadline_ns;
        ++sleeps_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_ || now_ >= deadline_ns; });
        asleep_until_.reset();
    }
    // A wait for a new duty shows as a sleep without end.
    void wait_for_change(const std::atomic<int>& word, int seen) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        asleep_until_ = PwmStretch::kNeverNs;
        ++sleeps_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_ || word.load() != seen; });
        asleep_until_.reset();
    }
    void notify_change(const std::atomic<int>&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    // Waits until the generator sleeps again, in a sleep begun since the last
    // call; returns its deadline.
    int64_t next_deadline()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return asleep_until_ && *asleep_until_ > now_ && sleeps_ > reported_; });
        reported_ = sleeps_;
        return *asleep_until_;
    }
    void advance_to(int64_t t)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = t;
        changed_.notify_all();
    }
    // From now on sleeps return at once, so that a stop is noticed.
    void let_go()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    std::optional<int64_t> asleep_until_;
    int sleeps_ = 0;    // begun so far
    int reported_ = 0;  // by next_deadline
    bool free_ = false;
};

// The edges a generator's thread wrote, kept apart from the output so that
// a test can read them once the generator, and its output, are gone.
class EdgeLog {
public:
    void add(Edge e, bool signals_blocked)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        edges_.push_back(e);
        signals_blocked_ = signals_blocked;
    }
    std::vector<Edge> edges()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return edges_;
    }
    bool signals_blocked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return signals_blocked_;
    }

private:
    std::mutex mutex_;
    std::vector<Edge> edges_;
    bool signals_blocked_ = false;
};

// From write number fail_from (counted from 0) on, each write fails with
// fail_with; every write is logged, a failed one too.
class SharedOutput : public linuxboard::PwmOutput {
public:
    explicit SharedOutput(linuxboard::PwmTimer& timer, int fail_from = -1, int fail_with = 0)
        : timer_(timer), fail_from_(fail_from), fail_with_(fail_with)
    {
    }
    int set(bool high) override
    {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        log_->add({timer_.now_ns(), high}, sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                                               sigismember(&mask, SIGALRM) && sigismember(&mask, SIGUSR1));
        return fail_from_ >= 0 && ++writes_ > fail_from_ ? fail_with_ : 0;
    }
    std::vector<Edge> edges() { return log_->edges(); }
    bool signals_blocked() { return log_->signals_blocked(); }
    std::shared_ptr<EdgeLog> log() { return log_; }

private:
    linuxboard::PwmTimer& timer_;
    int fail_from_;
    int fail_with_;
    int writes_ = 0;
    std::shared_ptr<EdgeLog> log_ = std::make_shared<EdgeLog>();
};

TEST(SoftPwm, RunsOnItsOwnThreadWithEverySignalBlocked)
{
    auto timer = std::make_unique<HandCranked>();
    HandCranked& clock = *timer;
    auto output = std::make_unique<SharedOutput>(clock);
    SharedOutput& line = *output;

    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    auto pwm = std::make_unique<linuxboard::SoftPwm>(std::move(output), std::move(timer), 100, 60);
    ASSERT_EQ(pwm->start(), 0);
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT)) << "the caller's mask is restored";
    EXPECT_EQ(pwm->start(), -1) << "one thread per generator";
    EXPECT_EQ(errno, EBUSY);

    // Duty 60, then 25 from the second period, then off from the third.
    EXPECT_EQ(clock.next_deadline(), 6 * kMs);
    clock.advance_to(6 * kMs);
    EXPECT_EQ(clock.next_deadline(), 10 * kMs);
    pwm->write(25);
    clock.advance_to(10 * kMs);
    EXPECT_EQ(clock.next_deadline(), 12'500'000);
    pwm->write(0);
    clock.advance_to(12'500'000);
    EXPECT_EQ(clock.next_deadline(), 20 * kMs);
    clock.advance_to(20 * kMs);
    EXPECT_EQ(clock.next_deadline(), PwmStretch::kNeverNs) << "off: it waits for a new duty";
    // Woken by the new duty at 23 ms, low until the next period at 30 ms.
    clock.advance_to(23 * kMs);
    pwm->write(40);
    EXPECT_EQ(clock.next_deadline(), 30 * kMs);
    clock.advance_to(30 * kMs);
    EXPECT_EQ(clock.next_deadline(), 34 * kMs);

    EXPECT_EQ(line.edges(), (std::vector<Edge>{{0, true},
                                               {6 * kMs, false},
                                               {10 * kMs, true},
                                               {12'500'000, false},
                                               {30 * kMs, true}}));
    EXPECT_TRUE(line.signals_blocked());

    clock.let_go();
    pwm.reset();  // stops and joins the thread
}

TEST(SoftPwm, StartReturnsWithTheLineAtItsFirstLevel)
{
    // What the program does right after start() (here: nothing) must not
    // outrun the thread: a start-up that fails at once would otherwise stop a
    // light that never came on. Repeated, because without the wait the thread
    // only sometimes wins.
    const struct {
        const char* what;
        int duty;
        int fail_with;  // on the first write
        std::vector<Edge> edges;
        int lost;
    } cases[] = {
        {"a pulse", 40, 0, {{0, true}}, 0},
        {"full duty", 100, 0, {{0, true}}, 0},
        {"duty 0", 0, 0, {{0, false}}, 0},
        {"a failed write is the output's to report", 40, EIO, {{0, true}}, 0},
        {"the chip gone at the first write", 40, ENODEV, {{0, true}}, ENODEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 20; ++round) {
            auto timer = std::make_unique<HandCranked>();
            HandCranked& clock = *timer;
            // From the first write on, "failing" with fail_with (0: none).
            auto output = std::make_unique<SharedOutput>(clock, 0, c.fail_with);
            const auto log = output->log();
            auto pwm = std::make_unique<linuxboard::SoftPwm>(std::move(output), std::move(timer), 100, c.duty);
            ASSERT_EQ(pwm->start(), 0);
            EXPECT_EQ(log->edges(), c.edges);
            EXPECT_EQ(pwm->lost(), c.lost);
            clock.let_go();
            pwm.reset();
        }
    }
}

TEST(SoftPwm, TheDutyIsClampedToTheRange)
{
    auto timer = std::make_unique<HandCranked>();
    HandCranked& clock = *timer;
    auto output = std::make_unique<SharedOutput>(clock);
    SharedOutput& line = *output;
    auto pwm = std::make_unique<linuxboard::SoftPwm>(std::move(output), std::move(timer), 20, 500);
    ASSERT_EQ(pwm->start(), 0);
    EXPECT_EQ(clock.next_deadline(), PwmStretch::kNeverNs) << "full duty: steady high";
    clock.advance_to(1 * kMs);
    pwm->write(-3);
    EXPECT_EQ(clock.next_deadline(), 2 * kMs) << "high to the end of the 2 ms period";
    clock.advance_to(2 * kMs);
    EXPECT_EQ(clock.next_deadline(), PwmStretch::kNeverNs) << "duty 0: steady low";
    EXPECT_EQ(line.edges(), (std::vector<Edge>{{0, true}, {2 * kMs, false}}));
    clock.let_go();
}

TEST(SoftPwm, AWriteThatFindsTheChipGoneEndsTheGenerator)
{
    const struct {
        const char* what;
        int fail_from;
        int fail_with;
        int result;
        std::size_t writes;  // attempted, the failed ones too
        std::size_t sleeps;
    } cases[] = {
        {"the first write", 0, ENODEV, ENODEV, 1, 0},
        {"the third write", 2, ENODEV, ENODEV, 3, 2},
        {"other failures are the output's to report", 2, EIO, 0, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PwmRun run(100, 40, 10);
        run.output.fail_from = c.fail_from;
        run.output.fail_with = c.fail_with;
        EXPECT_EQ(run.go(), c.result);
        EXPECT_EQ(run.output.edges.size(), c.writes);
        EXPECT_EQ(run.timer.wakes.size(), c.sleeps);
    }
}

TEST(SoftPwm, AStopLeavesTheLineLowWhereverItCame)
{
    const struct {
        const char* what;
        int duty;
        int64_t stop_at;
        bool high_before_stop;
    } cases[] = {
        {"full duty, the line steady high", 100, 25 * kMs, true},
        {"inside a pulse", 60, 13 * kMs, true},
        {"in the low rest of a period", 60, 7 * kMs, false},
        {"duty 0", 0, 5 * kMs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto timer = std::make_unique<HandCranked>();
        HandCranked& clock = *timer;
        auto output = std::make_unique<SharedOutput>(clock);
        SharedOutput& line = *output;
        const auto log = line.log();
        auto pwm = std::make_unique<linuxboard::SoftPwm>(std::move(output), std::move(timer), 100, c.duty);
        ASSERT_EQ(pwm->start(), 0);
        for (int64_t deadline = clock.next_deadline(); deadline <= c.stop_at; deadline = clock.next_deadline()) {
            clock.advance_to(deadline);
        }
        clock.advance_to(c.stop_at);
        ASSERT_FALSE(line.edges().empty());
        EXPECT_EQ(line.edges().back().high, c.high_before_stop);
        clock.let_go();
        pwm.reset();
        EXPECT_FALSE(log->edges().back().high) << "the light is off once the generator is gone";
    }
}

TEST(SoftPwm, ALineWhoseChipIsGoneStopsTheThreadAndIsLeftAlone)
{
    auto timer = std::make_unique<HandCranked>();
    HandCranked& clock = *timer;
    // The rise at 0 succeeds, the fall at 4 ms finds the chip gone.
    auto output = std::make_unique<SharedOutput>(clock, 1, ENODEV);
    const auto log = output->log();
    auto pwm = std::make_unique<linuxboard::SoftPwm>(std::move(output), std::move(timer), 100, 40);
    ASSERT_EQ(pwm->start(), 0);
    EXPECT_EQ(clock.next_deadline(), 4 * kMs);
    EXPECT_EQ(pwm->lost(), 0);
    clock.advance_to(4 * kMs);
    // The thread ends right after the failed write, without another sleep.
    while (pwm->lost() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pwm->lost(), ENODEV);
    pwm.reset();
    EXPECT_EQ(log->edges(), (std::vector<Edge>{{0, true}, {4 * kMs, false}})) << "no write after the chip is gone";
}

// The real clock and the real futex, with what the test needs to know where
// the generator is: how many waits for a new duty it has begun, and on which
// thread. Everything else is MonotonicTimer's own.
class WatchedMonotonicTimer : public linuxboard::PwmTimer {
public:
    int64_t now_ns() override { return real_.now_ns(); }
    void sleep_until_ns(int64_t deadline_ns) override { real_.sleep_until_ns(deadline_ns); }
    void wait_for_change(const std::atomic<int>& word, int seen) override
    {
        tid.store(static_cast<long>(syscall(SYS_gettid)));
        steady_waits.fetch_add(1);
        real_.wait_for_change(word, seen);
    }
    void notify_change(const std::atomic<int>& word) override { real_.notify_change(word); }
    void prepare_thread() override { real_.prepare_thread(); }
    std::atomic<long> tid{0};
    std::atomic<int> steady_waits{0};

private:
    linuxboard::MonotonicTimer real_;
};

// The levels a generator's thread wrote, kept lock-free so that the thread
// never blocks in a write: asleep, it is in one of the timer's calls. Its
// scheduling policy too, as the thread had it at each write.
struct LevelLog {
    static constexpr int kKept = 4096;
    std::atomic<int> writes{0};
    std::atomic<bool> last_high{false};
    // Each write's level by its number (of the last kKept): the thread may
    // write more edges before a check of one of them runs.
    std::array<std::atomic<bool>, kKept> levels{};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
};

class LevelOutput : public linuxboard::PwmOutput {
public:
    explicit LevelOutput(std::shared_ptr<LevelLog> log) : log_(std::move(log)) {}
    int set(bool high) override
    {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        log_->policy.store(policy);
        log_->priority.store(param.sched_priority);
        log_->levels[static_cast<std::size_t>(log_->writes.load() % LevelLog::kKept)].store(high);
        log_->last_high.store(high);
        log_->writes.fetch_add(1);
        return 0;
    }

private:
    std::shared_ptr<LevelLog> log_;
};

// Generous for a period of 10 ms, even under emulation and sanitizers.
constexpr auto kRealBound = std::chrono::seconds(10);

// Polls what holds without waiting for a set time; false if it still does
// not hold after kRealBound.
bool eventually(const std::function<bool()>& holds)
{
    const auto give_up = std::chrono::steady_clock::now() + kRealBound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The state letter of one of this process's threads (R running, S asleep).
char thread_state(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(SoftPwmRealClock, ANewDutyWakesTheThreadAsleepAtASteadyLevel)
{
    // The thread is made to sleep at a steady level (from the start, or after
    // pulsing), truly asleep in the futex wait; only the new duty's wake-up
    // can then bring the edge it asks for.
    const struct {
        const char* what;
        int initial;
        int steady;  // written once the thread pulses; -1: initial is steady
        int next;
        bool edge_high;  // the first level the next duty brings
    } cases[] = {
        {"off from the start, then 60", 0, -1, 60, true},
        {"full from the start, then 60", 100, -1, 60, false},
        {"off from the start, then full", 0, -1, 100, true},
        {"off after pulsing at 40, then 60", 40, 0, 60, true},
        {"full after pulsing at 40, then 30", 40, 100, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto timer = std::make_unique<WatchedMonotonicTimer>();
        WatchedMonotonicTimer& clock = *timer;
        const auto log = std::make_shared<LevelLog>();
        auto pwm = std::make_unique<linuxboard::SoftPwm>(std::make_unique<LevelOutput>(log), std::move(timer), 100,
                                                         c.initial);
        ASSERT_EQ(pwm->start(), 0);
        if (c.steady >= 0) {
            ASSERT_TRUE(eventually([&] { return log->writes.load() >= 2; })) << "no pulses at the initial duty";
            pwm->write(c.steady);
        }
        const bool steady_high = (c.steady >= 0 ? c.steady : c.initial) == 100;
        ASSERT_TRUE(eventually([&] {
            return clock.steady_waits.load() >= 1 && thread_state(clock.tid.load()) == 'S';
        })) << "the thread never slept at the steady level";
        ASSERT_EQ(log->last_high.load(), steady_high);
        const int writes = log->writes.load();

        pwm->write(c.next);
        EXPECT_TRUE(eventually([&] { return log->writes.load() > writes; }))
            << "the new duty did not wake the thread: the line kept its steady level";
        EXPECT_EQ(log->levels[static_cast<std::size_t>(writes % LevelLog::kKept)].load(), c.edge_high)
            << "the first level after the new duty";
        pwm.reset();
        EXPECT_FALSE(log->last_high.load()) << "low once stopped";
    }
}

// Whether this process may run a thread at SCHED_FIFO's priority p: tried on
// a thread of its own, which ends with it.
bool realtime_allowed(int priority)
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = priority;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

TEST(SoftPwmRealClock, OnlyTheThreadAsksForARealTimePriorityAndRunsWithoutOne)
{
    // Once as the process is, once with RLIMIT_RTPRIO 0 (which refuses it to
    // a process without CAP_SYS_NICE): the generator's thread has the lowest
    // FIFO priority where the process may have it, the normal one otherwise,
    // and pulses either way; the caller's own scheduling is left as it was.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
    for (const bool lowered : {false, true}) {
        SCOPED_TRACE(lowered ? "RLIMIT_RTPRIO 0" : "RLIMIT_RTPRIO as it is");
        if (lowered) {
            rlimit none = saved;
            none.rlim_cur = 0;
            ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
        }
        const bool allowed = realtime_allowed(linuxboard::kPwmRealtimePriority);
        // The caller at the normal priority, whatever ran on it before.
        const sched_param normal{};
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal), 0);

        const auto log = std::make_shared<LevelLog>();
        auto pwm = std::make_unique<linuxboard::SoftPwm>(std::make_unique<LevelOutput>(log),
                                                         std::make_unique<linuxboard::MonotonicTimer>(), 100, 50);
        ASSERT_EQ(pwm->start(), 0);
        EXPECT_TRUE(eventually([&] { return log->writes.load() >= 3; })) << "no pulses";
        EXPECT_EQ(log->policy.load(), allowed ? SCHED_FIFO : SCHED_OTHER);
        EXPECT_EQ(log->priority.load(), allowed ? linuxboard::kPwmRealtimePriority : 0);
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        EXPECT_EQ(policy, SCHED_OTHER) << "the caller's scheduling changed";
        EXPECT_EQ(param.sched_priority, 0);
        pwm.reset();
        setrlimit(RLIMIT_RTPRIO, &saved);
    }
}

}  // namespace
