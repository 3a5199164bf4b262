#include "broker_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testbroker {
namespace {

const char* const kMosquitto = "/usr/sbin/mosquitto";

}  // namespace

std::string find_tool(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : "";
    }
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

int run_tool(const std::vector<std::string>& argv, const std::string& output_file)
{
    Spawned child(argv, output_file);
    int status = 0;
    bool reaped = false;
    wait_until(
        [&] {
            reaped = waitpid(child.pid(), &status, WNOHANG) == child.pid();
            return reaped;
        },
        std::chrono::seconds(60));
    if (!reaped) {
        child.end(SIGKILL);
        return -1;
    }
    // Reaped here: the destructor must not signal a reused pid.
    child.end(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void make_certificates(const TempDir& dir)
{
    const std::string openssl = find_tool("openssl");
    const std::string log = dir.file("openssl.log");
    auto must = [&](const std::vector<std::string>& argv) {
        if (run_tool(argv, log) != 0) {
            throw std::runtime_error("openssl failed: " + read_file(log));
        }
    };
    for (const char* ca : {"ca", "other-ca"}) {
        must({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              std::string("/CN=test ") + ca, "-keyout", dir.file(std::string(ca) + ".key"), "-out",
              dir.file(std::string(ca) + ".crt")});
    }
    must({openssl, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", dir.file("server.key"),
          "-out", dir.file("server.csr")});
    write_file(dir.file("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    must({openssl, "x509", "-req", "-days", "2", "-in", dir.file("server.csr"), "-CA", dir.file("ca.crt"), "-CAkey",
          dir.file("ca.key"), "-CAcreateserial", "-extfile", dir.file("server.ext"), "-out", dir.file("server.crt")});
    chmod(dir.file("server.key").c_str(), 0644);
}

}  // namespace

int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

TakenPort::TakenPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

TakenPort::~TakenPort()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::vector<std::string> distinct(const std::vector<std::string>& payloads)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& p : payloads) {
        if (seen.insert(p).second) {
            out.push_back(p);
        }
    }
    return out;
}

std::string missing_tools(const std::vector<std::string>& tools)
{
    for (const auto& tool : tools) {
        if (find_tool(tool).empty()) {
            return tool + " is not installed (Debian packages mosquitto, mosquitto-clients, openssl)";
        }
    }
    return "";
}

void signal_child(int pid, int sig)
{
    if (pid > 0) {
        kill(pid, sig);
    }
}

bool child_ended(int pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::string thread_states(int pid)
{
    std::string out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            const std::string task = tasks + "/" + e->d_name;
            out += std::string("thread ") + e->d_name + ": " + read_file(task + "/comm") + "  wchan " +
                   read_file(task + "/wchan") + "  syscall " + read_file(task + "/syscall") + "\n";
        }
        closedir(d);
    }
    return out;
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tcs34725-broker-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    [[maybe_unused]] int rc = std::system(command.c_str());
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::string& output_file)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

// A tool left running is killed: a graceful end could wait on a broker.
Spawned::~Spawned() { end(SIGKILL); }

bool Spawned::running()
{
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Spawned::signal(int sig)
{
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

void Spawned::end(int sig)
{
    if (pid_ < 0) {
        return;
    }
    if (sig != 0) {
        kill(pid_, SIGCONT);
        kill(pid_, sig);
        // Bounded: what does not end of sig within 30 s is killed.
        int status = 0;
        const int pid = pid_;
        if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30))) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_ = -1;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

Broker::Broker(const BrokerOptions& options) : options_(options)
{
    port_ = free_port();
    std::string conf;
    // Running as root, the broker would switch to its own user, who cannot
    // read this directory's files.
    if (const passwd* me = getpwuid(getuid())) {
        conf += std::string("user ") + me->pw_name + "\n";
    }
    conf += "listener " + std::to_string(port_) + " 127.0.0.1\n";
    conf += "log_dest file " + dir_.file("broker.log") + "\n";
    conf += "log_type all\n";
    conf += "connection_messages true\n";
    if (options.persistence) {
        conf += "persistence true\npersistence_location " + dir_.path() + "/\n";
        conf += "autosave_interval 0\n";
    } else {
        conf += "persistence false\n";
    }
    if (options.user.empty()) {
        conf += "allow_anonymous true\n";
    } else {
        const std::string passwords = dir_.file("passwords");
        if (run_tool({find_tool("mosquitto_passwd"), "-c", "-b", passwords, options.user, options.password},
                     dir_.file("passwd.log")) != 0) {
            throw std::runtime_error("mosquitto_passwd failed: " + read_file(dir_.file("passwd.log")));
        }
        chmod(passwords.c_str(), 0644);
        conf += "allow_anonymous false\npassword_file " + passwords + "\n";
    }
    if (!options.acl.empty()) {
        write_file(dir_.file("acl"), options.acl);
        chmod(dir_.file("acl").c_str(), 0644);
        conf += "acl_file " + dir_.file("acl") + "\n";
    }
    conf += options.extra;
    if (options.tls) {
        make_certificates(dir_);
        conf += "cafile " + dir_.file("ca.crt") + "\ncertfile " + dir_.file("server.crt") + "\nkeyfile " +
                dir_.file("server.key") + "\n";
    }
    write_file(dir_.file("mosquitto.conf"), conf);
    start();
}

Broker::~Broker()
{
    if (process_) {
        process_->end(SIGKILL);
    }
}

std::string Broker::url() const
{
    return (options_.tls ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

std::string Broker::ca_file() const { return dir_.file("ca.crt"); }
std::string Broker::other_ca_file() const { return dir_.file("other-ca.crt"); }
std::string Broker::log() const { return read_file(dir_.file("broker.log")); }

bool Broker::accepting() const
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

void Broker::start()
{
    process_ = std::make_unique<Spawned>(std::vector<std::string>{kMosquitto, "-c", dir_.file("mosquitto.conf")},
                                         dir_.file("broker.out"));
    if (!wait_until([this] { return accepting() || !process_->running(); }, std::chrono::seconds(20)) ||
        !process_->running()) {
        throw std::runtime_error("mosquitto did not start: " + read_file(dir_.file("broker.out")) + log());
    }
}

void Broker::freeze() { process_->signal(SIGSTOP); }
void Broker::thaw() { process_->signal(SIGCONT); }

void Broker::stop()
{
    if (process_) {
        process_->end(SIGTERM);
        process_.reset();
    }
}

int Broker::connection_attempts() const
{
    const std::string text = log();
    int count = 0;
    for (std::size_t at = 0; (at = text.find("New connection from", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

Subscriber::Subscriber(const Broker& broker, const std::string& topic, const std::string& session)
{
    static int serial = 0;
    const std::string id = session.empty() ? "test-sub-" + std::to_string(getpid()) + "-" + std::to_string(++serial)
                                           : session;
    file_ = broker.dir().file("sub-" + id + ".txt");
    std::vector<std::string> argv = {find_tool("mosquitto_sub"), "-p", std::to_string(broker.port()), "-i", id, "-q",
                                     "1", "-F", "%r %t %p", "-t", topic, "-t", "probe/" + id};
    if (broker.url().rfind("mqtts", 0) == 0) {
        argv.insert(argv.end(), {"-h", "localhost", "--cafile", broker.ca_file()});
    } else {
        argv.insert(argv.end(), {"-h", "127.0.0.1"});
    }
    if (!session.empty()) {
        argv.push_back("-c");
    }
    process_ = std::make_unique<Spawned>(argv, file_);
    // Subscribed once its own probe comes back.
    const bool ready = wait_until(
        [&] {
            publish(broker, "probe/" + id, "ready");
            return wait_until([&] { return read_file(file_).find("probe/" + id + " ready") != std::string::npos; },
                              std::chrono::milliseconds(200));
        },
        std::chrono::seconds(20));
    if (!ready) {
        throw std::runtime_error("mosquitto_sub never subscribed: " + read_file(file_));
    }
}

Subscriber::~Subscriber() = default;

std::vector<std::string> Subscriber::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(read_file(file_));
    for (std::string line; std::getline(in, line);) {
        if (line.find(" probe/") == std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<std::string> Subscriber::payloads(const std::string& topic) const
{
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        // "R TOPIC PAYLOAD"
        const auto space = line.find(' ', 2);
        if (line.size() > 2 && line.compare(2, space - 2, topic) == 0 && space == 2 + topic.size()) {
            out.push_back(line.substr(space + 1));
        }
    }
    return out;
}

void publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain)
{
    std::vector<std::string> argv = {find_tool("mosquitto_pub"), "-p", std::to_string(broker.port()), "-q", "1",
                                     "-t", topic, "-m", payload};
    if (broker.url().rfind("mqtts", 0) == 0) {
        argv.insert(argv.end(), {"-h", "localhost", "--cafile", broker.ca_file()});
    } else {
        argv.insert(argv.end(), {"-h", "127.0.0.1"});
    }
    if (retain) {
        argv.push_back("-r");
    }
    run_tool(argv, broker.dir().file("pub.log"));
}

}  // namespace testbroker
