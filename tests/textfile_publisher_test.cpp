// The Prometheus text file: the file itself (its temporary file, its mode,
// its removal) on this machine's file system, and the publisher's writer
// thread with an injected writer that can hang, as a hung file system does.
#include "monitor/prometheus_exposition.h"
#include "monitor/prometheus_textfile.h"
#include "monitor/textfile_publisher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/textfile-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names made in dir, in order, read from inotify.
class Watch {
public:
    explicit Watch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~Watch() { close(fd_); }
    // "create NAME" or "moved NAME", each event so far.
    std::vector<std::string> events()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                seen_.push_back(std::string(e->mask & IN_CREATE ? "create " : "moved ") + e->name);
                at += sizeof(inotify_event) + e->len;
            }
        }
        return seen_;
    }

private:
    int fd_;
    std::vector<std::string> seen_;
};

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The file a collector reads whatever the writer's umask, made through a
// temporary file of a new name each time that the collector never reads.
TEST(PrometheusTextfile, AFileOfMode0644ThroughATemporaryNameNeverEndingInProm)
{
    TempDir dir;
    const std::string file = dir.file("tcs34725.prom");
    Watch watch(dir.path());
    const mode_t old_mask = umask(077);
    const std::string first = monitor::write_prometheus_textfile(file, "a 1\n");
    const std::string second = monitor::write_prometheus_textfile(file, "a 2\n");
    umask(old_mask);
    ASSERT_EQ(first, "");
    ASSERT_EQ(second, "");
    EXPECT_EQ(read_file(file), "a 2\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const auto events = watch.events();
    ASSERT_EQ(events.size(), 4u);
    std::vector<std::string> temporaries;
    for (std::size_t i = 0; i < events.size(); i += 2) {
        ASSERT_EQ(events[i].rfind("create ", 0), 0u) << events[i];
        const std::string name = events[i].substr(7);
        EXPECT_FALSE(ends_with(name, ".prom")) << name;
        EXPECT_EQ(events[i + 1], "moved tcs34725.prom");
        temporaries.push_back(name);
    }
    EXPECT_NE(temporaries[0], temporaries[1]) << "the temporary name can be guessed from the last";
}

// What someone left at the name the monitor once used for its temporary
// file (a link to a file of theirs, a FIFO) is neither followed nor waited on.
TEST(PrometheusTextfile, ALinkOrFifoAtTheOldTemporaryNameIsLeftAlone)
{
    for (const char* planted : {"symlink", "fifo"}) {
        SCOPED_TRACE(planted);
        TempDir dir;
        const std::string file = dir.file("tcs34725.prom");
        const std::string old_name = file + ".tmp-" + std::to_string(getpid());
        const std::string victim = dir.file("victim");
        std::ofstream(victim) << "keep me\n";
        if (std::string(planted) == "symlink") {
            ASSERT_EQ(symlink(victim.c_str(), old_name.c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(old_name.c_str(), 0666), 0);
        }
        EXPECT_EQ(monitor::write_prometheus_textfile(file, "a 1\n"), "");
        EXPECT_EQ(read_file(file), "a 1\n");
        EXPECT_EQ(read_file(victim), "keep me\n");
    }
}

// A failure names the file, not the temporary name, which is new each time:
// the same cause reads the same, and is said once.
TEST(PrometheusTextfile, AFailureNamesTheFileTheSameEachTime)
{
    TempDir dir;
    const std::string file = dir.file("missing/tcs34725.prom");
    const std::string first = monitor::write_prometheus_textfile(file, "a 1\n");
    EXPECT_EQ(first, "cannot write " + file + ": No such file or directory");
    EXPECT_EQ(monitor::write_prometheus_textfile(file, "a 1\n"), first);
    EXPECT_EQ(monitor::remove_prometheus_textfile(dir.file("absent.prom")), "") << "nothing to remove is no failure";
}

namespace {

// A writer whose writes hang until let go, as on a hung file system; it
// keeps what it was given.
struct HangingWriter {
    std::mutex mutex;
    std::condition_variable changed;
    bool hang = true;
    int entered = 0;
    std::vector<std::string> written;
    std::vector<std::string> removed;
    std::vector<std::string> results;  // what each write returns, in turn; "" beyond

    monitor::TextfileWriter writer()
    {
        monitor::TextfileWriter w;
        w.write = [this](const std::string&, const std::string& text) {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [this] { return !hang; });
            written.push_back(text);
            changed.notify_all();
            return written.size() <= results.size() ? results[written.size() - 1] : std::string();
        };
        w.remove = [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            removed.push_back(path);
            changed.notify_all();
            return std::string();
        };
        return w;
    }
    void let_go()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hang = false;
        changed.notify_all();
    }
    // Waits for cond under the lock; false if it did not come within a minute.
    template <typename Cond>
    bool wait_for(Cond cond)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, cond);
    }
};

monitor::Record record_with_clear(double clear)
{
    monitor::Record r;
    r.clear = clear;
    r.illuminance_lx = 5.12;
    return r;
}

bool has_clear(const std::string& text, const std::string& value)
{
    return text.find("channel=\"clear\"} " + value + "\n") != std::string::npos;
}

}  // namespace

// The sensor loop hands over each interval and goes on while a write hangs;
// the thread then writes the newest, never one that a newer replaced.
TEST(TextfilePublisher, AHungWriteDelaysNoIntervalAndTheNewestIsWrittenNext)
{
    HangingWriter w;
    std::vector<std::string> said;
    auto publisher =
        monitor::textfile_publisher("/x/tcs34725.prom", "bench-1", [&](const std::string& l) { said.push_back(l); },
                                    w.writer());
    publisher->begin();
    const monitor::Interval interval;
    const monitor::Record first = record_with_clear(100), second = record_with_clear(200), third = record_with_clear(300);
    publisher->interval(interval, &first, {});
    ASSERT_TRUE(w.wait_for([&] { return w.entered == 1; }));
    // Each returns while the first write hangs.
    publisher->interval(interval, &second, {});
    publisher->interval(interval, nullptr, {});
    publisher->interval(interval, &third, {});
    w.let_go();
    ASSERT_TRUE(w.wait_for([&] { return w.written.size() == 2; }));
    publisher->stop();
    ASSERT_EQ(w.written.size(), 2u);
    EXPECT_TRUE(has_clear(w.written[0], "100")) << w.written[0];
    EXPECT_TRUE(has_clear(w.written[1], "300")) << w.written[1];
    EXPECT_EQ(w.removed, (std::vector<std::string>{"/x/tcs34725.prom"}));
    EXPECT_TRUE(said.empty());
}

// A stop with a write hanging returns without it (here at once); the file
// is removed once the write is over, and never written again after.
TEST(TextfilePublisher, AStopDoesNotWaitForAHungWrite)
{
    HangingWriter w;
    auto publisher = monitor::textfile_publisher("/x/tcs34725.prom", "bench-1", [](const std::string&) {}, w.writer(),
                                                 std::chrono::milliseconds(0));
    publisher->begin();
    const monitor::Record first = record_with_clear(100), second = record_with_clear(200);
    publisher->interval({}, &first, {});
    ASSERT_TRUE(w.wait_for([&] { return w.entered == 1; }));
    publisher->interval({}, &second, {});
    publisher->stop();
    w.let_go();
    ASSERT_TRUE(w.wait_for([&] { return !w.removed.empty(); }));
    EXPECT_EQ(w.written.size(), 1u) << "a text handed over before the stop was written after it";
    publisher.reset();
}

// A failure is said once, and again only when its cause changes or after
// writes that worked.
TEST(TextfilePublisher, AFailureIsSaidOncePerCause)
{
    HangingWriter w;
    w.hang = false;
    w.results = {"cannot write f: No space left on device", "cannot write f: No space left on device",
                 "cannot write f: Permission denied", "", "cannot write f: Permission denied"};
    std::vector<std::string> said;
    auto publisher =
        monitor::textfile_publisher("f", "bench-1", [&](const std::string& l) { said.push_back(l); }, w.writer());
    publisher->begin();
    // One write more, which works: the thread takes it only once it has done
    // with the last failure, which a stop would otherwise silence.
    for (std::size_t i = 0; i <= w.results.size(); ++i) {
        publisher->interval({}, nullptr, {});
        ASSERT_TRUE(w.wait_for([&] { return w.written.size() == i + 1; }));
    }
    publisher->stop();
    EXPECT_EQ(said, (std::vector<std::string>{"cannot write f: No space left on device",
                                              "cannot write f: Permission denied",
                                              "cannot write f: Permission denied"}));
}

// The exposition of one interval: samples labelled with the device, numbers
// in their shortest form, and without a record no value of one.
TEST(PrometheusExposition, EachIntervalWithOrWithoutARecord)
{
    monitor::Record dim;
    dim.time_ms = 1799100486200;
    dim.clear = 5684.9;
    dim.red = 0.1;
    dim.green = 1784.4;
    dim.blue = 1355.4;
    dim.illuminance_lx = 0.0512;
    dim.cct_k = 3675;
    dim.gain = 16;
    dim.integration_ms = 7.2;
    monitor::Record saturated = dim;
    saturated.saturated = true;
    saturated.illuminance_lx.reset();
    saturated.cct_k.reset();
    monitor::PublishTotals totals;
    totals.bus_failures = 20;
    totals.last_record_ms = 1799100486200;
    monitor::PublishTotals first;  // before any record

    const struct Case {
        const char* name;
        const monitor::Record* record;
        monitor::PublishTotals totals;
        std::vector<std::string> present;
        std::vector<std::string> absent;  // no sample of these families
    } cases[] = {
        {"a record",
         &dim,
         totals,
         {"tcs34725_up{device=\"bench-1\"} 1", "tcs34725_illuminance_lux{device=\"bench-1\"} 0.0512",
          "tcs34725_color_temperature_kelvin{device=\"bench-1\"} 3675",
          "tcs34725_channel_counts{device=\"bench-1\",channel=\"clear\"} 5684.9",
          "tcs34725_channel_counts{device=\"bench-1\",channel=\"red\"} 0.1",
          "tcs34725_saturated{device=\"bench-1\"} 0", "tcs34725_gain{device=\"bench-1\"} 16",
          "tcs34725_integration_seconds{device=\"bench-1\"} 0.0072",
          "tcs34725_bus_failures_total{device=\"bench-1\"} 20",
          "tcs34725_last_record_timestamp_seconds{device=\"bench-1\"} 1799100486.2"},
         {}},
        {"saturated",
         &saturated,
         totals,
         {"tcs34725_up{device=\"bench-1\"} 1", "tcs34725_saturated{device=\"bench-1\"} 1"},
         {"tcs34725_illuminance_lux", "tcs34725_color_temperature_kelvin"}},
        {"no record: the bus failed all interval",
         nullptr,
         totals,
         {"tcs34725_up{device=\"bench-1\"} 0", "tcs34725_bus_failures_total{device=\"bench-1\"} 20",
          "tcs34725_last_record_timestamp_seconds{device=\"bench-1\"} 1799100486.2"},
         {"tcs34725_illuminance_lux", "tcs34725_color_temperature_kelvin", "tcs34725_channel_counts",
          "tcs34725_saturated", "tcs34725_gain", "tcs34725_integration_seconds"}},
        {"no record yet",
         nullptr,
         first,
         {"tcs34725_up{device=\"bench-1\"} 0", "tcs34725_bus_failures_total{device=\"bench-1\"} 0"},
         {"tcs34725_last_record_timestamp_seconds", "tcs34725_channel_counts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor::Exposition e;
        e.device_id = "bench-1";
        e.record = c.record;
        e.totals = c.totals;
        const std::string text = monitor::prometheus_text(e);
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            if (line[0] != '#') {
                EXPECT_NE(line.find("{device=\"bench-1\""), std::string::npos) << line;
            }
        }
        for (const auto& want : c.present) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << text;
        }
        for (const auto& family : c.absent) {
            EXPECT_EQ(text.find("\n" + family + "{"), std::string::npos) << family << "\n" << text;
            EXPECT_EQ(text.find("# TYPE " + family + " "), std::string::npos) << family;
        }
    }
}
