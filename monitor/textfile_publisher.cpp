#include "monitor/textfile_publisher.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "monitor/prometheus_exposition.h"
#include "monitor/prometheus_textfile.h"

namespace monitor {
namespace {

// What the sensor loop and the writer thread share. The thread holds it too,
// so that a thread left to the process's end never outlives it.
struct Shared {
    std::string path;
    Reporter say;
    TextfileWriter writer;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> pending;  // the latest text, not yet written
    bool stopping = false;
    bool remove = false;  // at the stop: the file goes
    bool finished = false;

    void run()
    {
        std::string said;  // the last error said
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return pending || stopping; });
            if (!pending) {
                break;
            }
            const std::string text = std::move(*pending);
            pending.reset();
            lock.unlock();
            const std::string error = writer.write(path, text);
            lock.lock();
            // Said once, and again only when the cause changes; nothing is
            // said once the monitor is stopping.
            if (!error.empty() && error != said && !stopping) {
                say(error);
            }
            said = error;
        }
        if (remove) {
            lock.unlock();
            const std::string error = writer.remove(path);
            lock.lock();
            if (!error.empty()) {
                say(error);
            }
        }
        finished = true;
        changed.notify_all();
    }
};

class Textfile : public Publisher {
public:
    Textfile(const std::string& path, const std::string& device_id, const Reporter& say, TextfileWriter writer,
             std::chrono::milliseconds stop_wait)
        : shared_(std::make_shared<Shared>()), device_id_(device_id), stop_wait_(stop_wait)
    {
        shared_->path = path;
        shared_->say = say;
        shared_->writer = std::move(writer);
        if (!shared_->writer.write) {
            shared_->writer.write = write_prometheus_textfile;
        }
        if (!shared_->writer.remove) {
            shared_->writer.remove = remove_prometheus_textfile;
        }
    }

    // An end without a stop (an exit on a failed start-up) leaves the file.
    ~Textfile() override { end(false); }

    void begin() override
    {
        std::shared_ptr<Shared> shared = shared_;
        thread_ = std::thread([shared] { shared->run(); });
    }

    void interval(const Interval&, const Record* record, const PublishTotals& totals) override
    {
        Exposition exposition;
        exposition.device_id = device_id_;
        exposition.record = record;
        exposition.totals = totals;
        std::string text = prometheus_text(exposition);
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->pending = std::move(text);
        }
        shared_->changed.notify_all();
    }

    void stop() override { end(true); }

private:
    void end(bool remove)
    {
        if (!thread_.joinable()) {
            return;
        }
        std::unique_lock<std::mutex> lock(shared_->mutex);
        // The file goes: a text not yet written would only come back.
        if (remove) {
            shared_->pending.reset();
        }
        shared_->stopping = true;
        shared_->remove = remove;
        shared_->changed.notify_all();
        const bool finished =
            shared_->changed.wait_for(lock, stop_wait_, [this] { return shared_->finished; });
        lock.unlock();
        if (finished) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::string device_id_;
    std::chrono::milliseconds stop_wait_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Publisher> textfile_publisher(const std::string& path, const std::string& device_id,
                                              const Reporter& say, TextfileWriter writer,
                                              std::chrono::milliseconds stop_wait)
{
    return std::make_unique<Textfile>(path, device_id, say, std::move(writer), stop_wait);
}

Made make_textfile_publisher(const PublishSettings& settings, const Reporter& say)
{
    Made made;
    if (!settings.prometheus_textfile.empty()) {
        made.publisher = textfile_publisher(settings.prometheus_textfile, settings.device_id, say);
    }
    return made;
}

}  // namespace monitor
