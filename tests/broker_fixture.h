// Debian's mosquitto broker on a free loopback port, for the MQTT tests: its
// configuration written into a temporary directory (anonymous, or a password
// file made with mosquitto_passwd; TLS with a CA made by openssl at test
// time), started, waited for until it accepts, and killed at the end. Also
// the client side: mosquitto_sub into a file, mosquitto_pub.
#ifndef TESTS_BROKER_FIXTURE_H
#define TESTS_BROKER_FIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testbroker {

// "" when the tool is there, else why the tests that need it are skipped.
std::string missing_tools(const std::vector<std::string>& tools);
// The tool's path in the system's directories, "" when it is not there.
std::string find_tool(const std::string& name);
// Runs a tool of this machine to its end, its output into output_file, for
// at most 60 s (then it is killed): its exit status, or -1.
int run_tool(const std::vector<std::string>& argv, const std::string& output_file);

// kill(pid, sig) for a child that started (pid > 0): never a broadcast to
// the process group or to every process, as kill(0) and kill(-1) are.
void signal_child(int pid, int sig);

// Whether the child pid has ended (a zombie not yet reaped, or gone).
bool child_ended(int pid);
// Each thread of pid: its state and what it waits in (/proc), for a report.
std::string thread_states(int pid);

// A loopback TCP port nothing listens on now; throws when none is had.
int free_port();

// The payloads in their order without repeats (QoS 1 may deliver one twice:
// a repeat is the same payload again).
std::vector<std::string> distinct(const std::vector<std::string>& payloads);

// Polls cond every few milliseconds until it holds (true) or timeout (false).
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// A socket listening on a free loopback port that never accepts, for as long
// as this object lives: the port taken, and a peer whose kernel completes
// the handshake and then never answers.
class TakenPort {
public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A directory removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program of this machine (never under an emulator), its standard output
// and error into one file.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, const std::string& output_file);
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    int pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // Sends sig and reaps the process.
    void end(int sig = 15);

private:
    int pid_ = -1;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

struct BrokerOptions {
    bool tls = false;
    // Not empty: only this user with this password is let in.
    std::string user, password;
    // Sessions and retained messages kept across a restart of the broker.
    bool persistence = false;
    // Not empty: the ACL file's text (mosquitto's acl_file).
    std::string acl;
    // More lines for mosquitto.conf, e.g. "max_packet_size 200".
    std::string extra;
};

class Broker {
public:
    explicit Broker(const BrokerOptions& options = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    std::string url() const;             // mqtt://127.0.0.1:PORT or mqtts://localhost:PORT
    std::string ca_file() const;         // the test CA's certificate (tls)
    std::string other_ca_file() const;   // a CA that signed nothing here (tls)
    const TempDir& dir() const { return dir_; }
    std::string log() const;
    // SIGTERM, as a service manager stops it; start() again on the same port.
    void stop();
    void start();
    // SIGSTOP: up, but answering nothing; thaw() lets it go on.
    void freeze();
    void thaw();
    // Whether it accepts connections now.
    bool accepting() const;
    // The number of times the log says a client connected, or tried to.
    int connection_attempts() const;

private:
    TempDir dir_;
    BrokerOptions options_;
    int port_ = 0;
    std::unique_ptr<Spawned> process_;
};

// mosquitto_sub on every topic at QoS 1, one line "RETAIN TOPIC PAYLOAD" per
// message, ready once it has seen its own probe message.
class Subscriber {
public:
    // session not empty: a persistent session with this client id, which the
    // broker keeps (with persistence) across its own restart.
    Subscriber(const Broker& broker, const std::string& topic = "#", const std::string& session = "");
    ~Subscriber();
    std::vector<std::string> lines() const;
    // Lines of one topic, their payloads.
    std::vector<std::string> payloads(const std::string& topic) const;
    int count(const std::string& topic) const { return static_cast<int>(payloads(topic).size()); }

private:
    std::string file_;
    std::unique_ptr<Spawned> process_;
};

// mosquitto_pub of one message, at QoS 1.
void publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain = false);

}  // namespace testbroker

#endif
