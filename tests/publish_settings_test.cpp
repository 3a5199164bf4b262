// The publishers' settings from the environment: what each value means, and
// that a malformed one is refused naming its variable, with the files they
// name (the password, the TLS files) made on the real filesystem.
#include "monitor/publish_settings.h"
#ifdef TCS34725_HAVE_OPENSSL
#include "monitor/tls_files_parse.h"
#endif

#include "broker_fixture.h"
#include "monitor_scenes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Env = std::map<std::string, std::string>;
using testbroker::TempDir;
using testbroker::write_file;
using testutil::merged;

// A machine without a machine id (a container): the default id's old form.
const monitor::DeviceOrigin kNoMachineId{"Pi-Kitchen.local", "/dev/i2c-1", 0x29, ""};

monitor::PublishSettingsResult parse(const Env& env, const monitor::DeviceOrigin& origin = kNoMachineId)
{
    return monitor::parse_publish_settings(
        [&](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        origin);
}

std::string temp_file(const std::string& text)
{
    char name[] = "/tmp/tcs34725-password-XXXXXX";
    const int fd = mkstemp(name);
    FILE* f = fdopen(fd, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return name;
}

}  // namespace

TEST(PublishSettings, DefaultsWithoutAndWithABroker)
{
    auto none = parse({});
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->mqtt);
    EXPECT_EQ(none.settings->interval_s, 10);
    EXPECT_TRUE(none.settings->prometheus_textfile.empty());
    // Prometheus' device label needs the id without a broker too.
    EXPECT_EQ(none.settings->device_id, "pi-kitchen_local-i2c-1-29");
    auto named = parse({{"TCS_MQTT_DEVICE_ID", "hall_2"}});
    ASSERT_TRUE(named.settings) << named.error;
    EXPECT_EQ(named.settings->device_id, "hall_2");

    auto some = parse({{"TCS_MQTT_URL", "mqtt://broker.lan"}});
    ASSERT_TRUE(some.settings) << some.error;
    const auto& m = *some.settings->mqtt;
    EXPECT_EQ(m.host, "broker.lan");
    EXPECT_EQ(m.port, 1883);
    EXPECT_FALSE(m.tls);
    // From the host name, the bus and the address, in [a-z0-9_-] only.
    EXPECT_EQ(m.device_id, "pi-kitchen_local-i2c-1-29");
    EXPECT_EQ(m.client_id, m.device_id);
    EXPECT_EQ(m.topic, "tcs34725/pi-kitchen_local-i2c-1-29");
    EXPECT_EQ(m.qos, 1);
    EXPECT_EQ(m.keepalive_s, 60);
    EXPECT_EQ(m.discovery_prefix, "homeassistant");
    EXPECT_FALSE(m.has_password);
}

TEST(PublishSettings, ValuesThatAreTaken)
{
    struct Case {
        Env env;
        std::string host;
        int port;
        bool tls;
    } cases[] = {
        {{{"TCS_MQTT_URL", "mqtts://broker.lan"}}, "broker.lan", 8883, true},
        {{{"TCS_MQTT_URL", "mqtt://10.0.0.2:1999"}}, "10.0.0.2", 1999, false},
        {{{"TCS_MQTT_URL", "mqtt://[::1]:1884"}}, "::1", 1884, false},
        {{{"TCS_MQTT_URL", "mqtts://[fd00::2]"}}, "fd00::2", 8883, true},
        {{{"TCS_MQTT_URL", "mqtt://broker/"}}, "broker", 1883, false},
    };
    for (const auto& c : cases) {
        auto r = parse(c.env);
        ASSERT_TRUE(r.settings) << r.error;
        EXPECT_EQ(r.settings->mqtt->host, c.host);
        EXPECT_EQ(r.settings->mqtt->port, c.port);
        EXPECT_EQ(r.settings->mqtt->tls, c.tls);
    }
    auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_DEVICE_ID", "hall_2"}, {"TCS_MQTT_CLIENT_ID", "client-9"},
                    {"TCS_MQTT_QOS", "0"}, {"TCS_MQTT_KEEPALIVE", "5"}, {"TCS_HA_DISCOVERY", "off"},
                    {"TCS_PUBLISH_INTERVAL", "2.5"}, {"TCS_PROMETHEUS_TEXTFILE", "/var/lib/x/tcs.prom"}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->mqtt->device_id, "hall_2");
    EXPECT_EQ(r.settings->mqtt->client_id, "client-9");
    EXPECT_EQ(r.settings->mqtt->topic, "tcs34725/hall_2");
    EXPECT_EQ(r.settings->mqtt->qos, 0);
    EXPECT_EQ(r.settings->mqtt->keepalive_s, 5);
    EXPECT_TRUE(r.settings->mqtt->discovery_prefix.empty());
    EXPECT_EQ(r.settings->interval_s, 2.5);
    // Read as --interval is.
    EXPECT_EQ(parse({{"TCS_PUBLISH_INTERVAL", "1e1"}}).settings->interval_s, 10.0);
    EXPECT_EQ(r.settings->prometheus_textfile, "/var/lib/x/tcs.prom");
}

TEST(PublishSettings, MalformedValuesNameTheirVariable)
{
    const Env url = {{"TCS_MQTT_URL", "mqtt://b"}};
    struct Case {
        Env env;
        const char* variable;
    } cases[] = {
        {{{"TCS_MQTT_URL", "http://b"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:0"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:65536"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://user@b"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://[::1"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_DEVICE_ID", "Hall"}}, "TCS_MQTT_DEVICE_ID"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_CLIENT_ID", "a b"}}, "TCS_MQTT_CLIENT_ID"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_QOS", "2"}}, "TCS_MQTT_QOS"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_KEEPALIVE", "4"}}, "TCS_MQTT_KEEPALIVE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_KEEPALIVE", "3601"}}, "TCS_MQTT_KEEPALIVE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_TOPIC", "a/#"}}, "TCS_MQTT_TOPIC"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_TOPIC", "a/"}}, "TCS_MQTT_TOPIC"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_HA_DISCOVERY", "ha/+"}}, "TCS_HA_DISCOVERY"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_CA_FILE", "/etc/ca.pem"}}, "TCS_MQTT_CA_FILE"},
        {{{"TCS_MQTT_URL", "mqtts://b"}, {"TCS_MQTT_CERT_FILE", "/etc/c.pem"}}, "TCS_MQTT_CERT_FILE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"TCS_MQTT_PASSWORD_FILE", "/nonexistent/pw"}},
         "TCS_MQTT_PASSWORD_FILE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_PASSWORD", "secret"}}, "TCS_MQTT_PASSWORD"},
        {{{"TCS_MQTT_USERNAME", "u"}}, "TCS_MQTT_USERNAME"},
        {{{"TCS_PUBLISH_INTERVAL", "0.05"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PUBLISH_INTERVAL", "ten"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PUBLISH_INTERVAL", "-1"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PROMETHEUS_TEXTFILE", "/var/lib/x/"}}, "TCS_PROMETHEUS_TEXTFILE"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.env);
        EXPECT_FALSE(r.settings) << c.variable;
        EXPECT_EQ(r.error.rfind(std::string(c.variable) + ":", 0), 0u) << r.error;
        EXPECT_EQ(r.error.find("secret"), std::string::npos) << "a password in a message: " << r.error;
    }
}

// The password is the file's first line, without its line end.
TEST(PublishSettings, PasswordIsTheFilesFirstLine)
{
    const std::string longest(4096, 'p');
    const std::pair<std::string, std::string> cases[] = {
        {"hunter2\n", "hunter2"}, {"hunter2", "hunter2"}, {"hunter2\r\n", "hunter2"},
        {"first line\nsecond\n", "first line"}, {" spaces kept \n", " spaces kept "},
        // The longest taken, with either line end or none; what follows it is not read.
        {longest, longest}, {longest + "\r\n", longest}, {"short\n" + std::string(100000, 'x'), "short"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string file = temp_file(text);
        auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"TCS_MQTT_PASSWORD_FILE", file}});
        std::remove(file.c_str());
        ASSERT_TRUE(r.settings) << r.error;
        EXPECT_TRUE(r.settings->mqtt->has_password);
        EXPECT_EQ(r.settings->mqtt->password, expected);
    }
}

// Under the service the password comes as systemd's credential.
TEST(PublishSettings, PasswordFromSystemdsCredential)
{
    char dir[] = "/tmp/tcs34725-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string credential = std::string(dir) + "/mqtt-password";
    const std::string file = temp_file("from-credential\n");
    std::rename(file.c_str(), credential.c_str());
    auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"CREDENTIALS_DIRECTORY", dir}});
    std::remove(credential.c_str());
    rmdir(dir);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->mqtt->password, "from-credential");
}

namespace {

// Where a password is looked for: the file TCS_MQTT_PASSWORD_FILE names, or
// systemd's credential; the same rules for both.
struct PasswordSource {
    const char* name;
    const char* said;  // the start of its messages
    // The settings for a password at path, which is made in dir.
    std::function<Env(const TempDir& dir, std::string& path)> place;
};

const PasswordSource kPasswordSources[] = {
    {"TCS_MQTT_PASSWORD_FILE", "TCS_MQTT_PASSWORD_FILE: ",
     [](const TempDir& dir, std::string& path) {
         path = dir.file("password");
         return Env{{"TCS_MQTT_PASSWORD_FILE", path}};
     }},
    {"the credential", "CREDENTIALS_DIRECTORY: systemd's credential mqtt-password: ",
     [](const TempDir& dir, std::string& path) {
         path = dir.file("mqtt-password");
         return Env{{"CREDENTIALS_DIRECTORY", dir.path()}};
     }},
};

// Descriptors a case keeps open while the settings are read.
struct OpenFiles {
    std::vector<int> fds;
    ~OpenFiles()
    {
        for (int fd : fds) {
            close(fd);
        }
    }
};

}  // namespace

// Anything but a regular file with a password on its first line ends the
// start with one line naming the file: a device or a huge file is not read
// whole, a FIFO is not waited on, and an empty password is no password.
TEST(PublishSettings, AFileThatHoldsNoPasswordIsRefused)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path, OpenFiles& open)> make;
        const char* said;
    } cases[] = {
        {"/dev/zero", [](const std::string& path, OpenFiles&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "is not a regular file: it is a character device"},
        {"a directory", [](const std::string& path, OpenFiles&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "is not a regular file: it is a directory"},
        {"a FIFO with a line waiting in it",
         [](const std::string& path, OpenFiles& open) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             open.fds.push_back(fd);
             ASSERT_EQ(write(fd, "pw\n", 3), 3);
         },
         "is not a regular file: it is a FIFO"},
        {"a socket",
         [](const std::string& path, OpenFiles& open) {
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             open.fds.push_back(fd);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         "is not a regular file: it is a socket"},
        {"an empty file", [](const std::string& path, OpenFiles&) { write_file(path, ""); },
         "is empty: expected the password on its first line"},
        {"an empty first line", [](const std::string& path, OpenFiles&) { write_file(path, "\nsecond\n"); },
         "has an empty first line"},
        {"a line end alone", [](const std::string& path, OpenFiles&) { write_file(path, "\r\n"); },
         "has an empty first line"},
        {"300 MB without a line end",
         [](const std::string& path, OpenFiles&) {
             write_file(path, "");
             ASSERT_EQ(truncate(path.c_str(), 300L << 20), 0);
         },
         "is longer than 4096 bytes"},
        {"a first line one byte too long",
         [](const std::string& path, OpenFiles&) { write_file(path, std::string(4097, 'p') + "\n"); },
         "is longer than 4096 bytes"},
        {"a NUL byte in the first line",
         [](const std::string& path, OpenFiles&) { write_file(path, std::string("pass\0word\n", 10)); },
         "holds a NUL byte"},
    };
    for (const auto& source : kPasswordSources) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ": " + c.what);
            TempDir dir;
            OpenFiles open;
            std::string path;
            const Env env = merged(source.place(dir, path), {{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}});
            c.make(path, open);
            const auto r = parse(env);
            EXPECT_FALSE(r.settings);
            EXPECT_EQ(r.error.rfind(source.said, 0), 0u) << r.error;
            EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
            EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
        }
    }
}

// A credential directory without the password in it is no password.
TEST(PublishSettings, ACredentialDirectoryWithoutThePasswordIsNoPassword)
{
    TempDir dir;
    const auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"CREDENTIALS_DIRECTORY", dir.path()}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_FALSE(r.settings->mqtt->has_password);
}

namespace {

// The settings' error as a user who may not read what root may: a child
// that, run as root, gives up root for nobody (65534) first.
std::string error_as_unprivileged_user(const Env& env)
{
    int out[2];
    if (pipe(out) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(1);
        }
        const std::string error = parse(env).error;
        const bool written = write(out[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    std::string error;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        error.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? error : "the child failed";
}

// PEM files made by Debian's openssl for these tests, once: a CA, a client
// certificate it signed and that certificate's key, beside files that are
// not what a setting wants.
class TlsFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!testbroker::missing_tools({"openssl"}).empty()) {
            return;
        }
        dir_ = new TempDir;
        const std::string openssl = testbroker::find_tool("openssl");
        const std::string log = file("openssl.log");
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto run = [&](std::vector<std::string> argv, const std::vector<std::string>& more = {}) {
            argv.insert(argv.begin(), openssl);
            argv.insert(argv.end(), more.begin(), more.end());
            if (testbroker::run_tool(argv, log) != 0) {
                made_ = "openssl failed: " + testbroker::read_file(log);
            }
        };
        run({"req", "-x509", "-days", "2", "-subj", "/CN=test CA", "-keyout", file("ca.key"), "-out", file("ca.crt")}, ec);
        run({"req", "-subj", "/CN=client", "-keyout", file("client.key"), "-out", file("client.csr")}, ec);
        run({"x509", "-req", "-days", "2", "-in", file("client.csr"), "-CA", file("ca.crt"), "-CAkey", file("ca.key"),
             "-CAcreateserial", "-out", file("client.crt")});
        run({"pkey", "-in", file("client.key"), "-aes256", "-passout", "pass:secret", "-out", file("encrypted.key")});
        run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", file("other.key")});
        write_file(file("bundle.crt"), testbroker::read_file(file("ca.crt")) + "# a comment between\n" +
                                           testbroker::read_file(file("client.crt")));
        write_file(file("garbage"), "no certificate here\n");
        write_file(file("broken.crt"), "-----BEGIN CERTIFICATE-----\n!!!! not base64 !!!!\n-----END CERTIFICATE-----\n");
        write_file(file("huge.crt"), "");
        if (truncate(file("huge.crt").c_str(), 5L << 20) != 0 || mkfifo(file("fifo").c_str(), 0600) != 0 ||
            mkdir(file("dir").c_str(), 0700) != 0) {
            made_ = std::string("cannot make the files: ") + std::strerror(errno);
        }
        made_ = made_.empty() ? "made" : made_;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (made_.empty()) {
            GTEST_SKIP() << testbroker::missing_tools({"openssl"});
        }
        ASSERT_EQ(made_, "made");
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    struct Case {
        Env env;  // beside TCS_MQTT_URL=mqtts://b
        const char* variable;  // nullptr: taken
        std::string said;
    };
    // What is said of a case's files: by the settings' parse alone, or, as
    // the monitor does once it has loaded the MQTT module, then by the
    // module's parse of the files the settings took.
    enum class By { Settings, Module };
    static std::string error_of(const Env& env, By by)
    {
        const auto r = parse(merged(env, {{"TCS_MQTT_URL", "mqtts://b"}}));
        if (!r.settings) {
            return r.error.empty() ? "refused without a word" : r.error;
        }
#ifdef TCS34725_HAVE_OPENSSL
        if (by == By::Module) {
            const auto& m = *r.settings->mqtt;
            return monitor::tls_files_parse_error(m.ca_file, m.cert_file, m.key_file);
        }
#endif
        (void)by;
        return "";
    }
    static void expect(const std::vector<Case>& cases, By by = By::Settings)
    {
        for (const auto& c : cases) {
            std::string trace;
            for (const auto& [name, value] : c.env) {
                trace += name + "=" + value + " ";
            }
            SCOPED_TRACE(trace);
            const std::string error = error_of(c.env, by);
            if (c.variable == nullptr) {
                EXPECT_EQ(error, "");
                continue;
            }
            EXPECT_EQ(error.rfind(std::string(c.variable) + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        }
    }

    static TempDir* dir_;
    static std::string made_;  // "made", or why not; empty: no openssl
};

TempDir* TlsFiles::dir_ = nullptr;
std::string TlsFiles::made_;

#ifdef TCS34725_HAVE_OPENSSL
constexpr bool kHaveOpenssl = true;
#else
constexpr bool kHaveOpenssl = false;
#endif

}  // namespace

// What each TLS setting names is checked at start, as far as a file's PEM
// armour tells (every build); each refusal names the setting and the file.
TEST_F(TlsFiles, EachFileIsCheckedAtStart)
{
    const std::string ca = file("ca.crt"), cert = file("client.crt"), key = file("client.key");
    expect({
        {{{"TCS_MQTT_CA_FILE", ca}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", file("bundle.crt")}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", ca}, {"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", key}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", file("missing")}}, "TCS_MQTT_CA_FILE",
         "cannot read " + file("missing") + ": No such file or directory"},
        {{{"TCS_MQTT_CA_FILE", file("fifo")}}, "TCS_MQTT_CA_FILE", file("fifo") + " is not a regular file: it is a FIFO"},
        {{{"TCS_MQTT_CA_FILE", file("dir")}}, "TCS_MQTT_CA_FILE", file("dir") + " is not a regular file: it is a directory"},
        {{{"TCS_MQTT_CA_FILE", file("garbage")}}, "TCS_MQTT_CA_FILE", file("garbage") + " holds no PEM certificate"},
        {{{"TCS_MQTT_CA_FILE", key}}, "TCS_MQTT_CA_FILE", key + " holds no PEM certificate"},
        {{{"TCS_MQTT_CA_FILE", file("huge.crt")}}, "TCS_MQTT_CA_FILE", file("huge.crt") + " is larger than 4 MiB"},
        {{{"TCS_MQTT_CERT_FILE", file("garbage")}, {"TCS_MQTT_KEY_FILE", key}}, "TCS_MQTT_CERT_FILE",
         file("garbage") + " holds no PEM certificate"},
        {{{"TCS_MQTT_CERT_FILE", key}, {"TCS_MQTT_KEY_FILE", key}}, "TCS_MQTT_CERT_FILE", key + " holds no PEM certificate"},
        {{{"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", file("missing")}}, "TCS_MQTT_KEY_FILE",
         "cannot read " + file("missing")},
        {{{"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", cert}}, "TCS_MQTT_KEY_FILE", cert + " holds no PEM private key"},
        // libmosquitto is given no passphrase: OpenSSL would ask for it on the terminal.
        {{{"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", file("encrypted.key")}}, "TCS_MQTT_KEY_FILE",
         file("encrypted.key") + " holds a key with a passphrase"},
    });
}

// With OpenSSL the MQTT module parses the files as libmosquitto's TLS
// library will, and matches the key with the certificate.
TEST_F(TlsFiles, WithOpensslEachFileIsParsedAndTheKeyMatched)
{
    if (!kHaveOpenssl) {
        GTEST_SKIP() << "this build has no OpenSSL (install libssl-dev): the TLS files are checked by their PEM armour only";
    }
    const std::string ca = file("ca.crt"), cert = file("client.crt"), key = file("client.key");
    expect({
        {{{"TCS_MQTT_CA_FILE", ca}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", file("bundle.crt")}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", ca}, {"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", key}}, nullptr, ""},
        {{{"TCS_MQTT_CA_FILE", file("broken.crt")}}, "TCS_MQTT_CA_FILE",
         file("broken.crt") + " does not parse as PEM certificates: "},
        {{{"TCS_MQTT_CERT_FILE", file("broken.crt")}, {"TCS_MQTT_KEY_FILE", file("client.key")}}, "TCS_MQTT_CERT_FILE",
         file("broken.crt") + " does not parse as a PEM certificate: "},
        {{{"TCS_MQTT_CERT_FILE", cert}, {"TCS_MQTT_KEY_FILE", file("other.key")}}, "TCS_MQTT_KEY_FILE",
         file("other.key") + " is not the key of the certificate in " + cert + " (TCS_MQTT_CERT_FILE)"},
    }, By::Module);
}

// A file the running user cannot read (the service runs as its own user) is
// refused at start, naming it; root reads anything, so a child gives root up.
TEST_F(TlsFiles, AFileTheRunningUserCannotReadIsRefused)
{
    // The directory open to all, the file of each case to nobody.
    chmod(dir_->path().c_str(), 0755);
    const std::string password = file("password");
    write_file(password, "hunter2\n");
    struct Case {
        Env env;
        const char* variable;
        std::string path;
    } cases[] = {
        {{{"TCS_MQTT_PASSWORD_FILE", password}, {"TCS_MQTT_USERNAME", "u"}}, "TCS_MQTT_PASSWORD_FILE", password},
        {{{"TCS_MQTT_CA_FILE", file("ca.crt")}}, "TCS_MQTT_CA_FILE", file("ca.crt")},
        {{{"TCS_MQTT_CERT_FILE", file("client.crt")}, {"TCS_MQTT_KEY_FILE", file("client.key")}}, "TCS_MQTT_KEY_FILE",
         file("client.key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        chmod(c.path.c_str(), 0);
        const std::string error = error_as_unprivileged_user(merged(c.env, {{"TCS_MQTT_URL", "mqtts://b"}}));
        chmod(c.path.c_str(), 0644);
        EXPECT_EQ(error, std::string(c.variable) + ": cannot read " + c.path + ": Permission denied");
    }
}

// Names that the broker or libmosquitto would refuse at run time, without a
// word or by going anonymous, are refused at start; a raw byte is shown
// escaped in the message.
TEST(PublishSettings, NamesTheBrokerWouldRefuseAreRefused)
{
    // 101 levels, some of them empty.
    const std::string too_many_levels = "a" + std::string(100, '/') + "a";
    struct Case {
        const char* variable;
        std::string value;
        std::string said;
    } cases[] = {
        {"TCS_MQTT_TOPIC", "bad\xff", "expected text in UTF-8, got 'bad\\xff'"},
        {"TCS_MQTT_TOPIC", "bad\nline", "expected no control characters, got 'bad\\nline'"},
        {"TCS_MQTT_TOPIC", "del\x7f", "got 'del\\x7f'"},
        {"TCS_MQTT_TOPIC", "next\xc2\x85line", "got 'next\\xc2\\x85line'"},  // C1: NEL
        {"TCS_MQTT_TOPIC", "over\xc0\xaflong", "expected text in UTF-8"},
        {"TCS_MQTT_TOPIC", "half\xed\xa0\x80", "expected text in UTF-8"},  // a surrogate
        {"TCS_MQTT_TOPIC", "cut\xe2\x82", "expected text in UTF-8"},
        {"TCS_MQTT_TOPIC", "non\xef\xbf\xbf", "expected no Unicode noncharacters"},
        {"TCS_MQTT_TOPIC", "$SYS/x", "does not start with '$'"},
        {"TCS_MQTT_TOPIC", "a/+/b", "without '+', '#'"},
        {"TCS_MQTT_TOPIC", std::string(201, 't'), "TCS_MQTT_TOPIC: 201 bytes long: expected at most 200"},
        {"TCS_MQTT_TOPIC", too_many_levels, "at most 100 levels"},
        {"TCS_HA_DISCOVERY", "ha\xff", "got 'ha\\xff'"},
        {"TCS_HA_DISCOVERY", "$ha", "does not start with '$'"},
        {"TCS_HA_DISCOVERY", "ha\tx", "got 'ha\\tx'"},
        {"TCS_HA_DISCOVERY", "home assistant", "without spaces"},
        {"TCS_HA_DISCOVERY", std::string(201, 'h'), "201 bytes long"},
        {"TCS_MQTT_USERNAME", "us\xff" "er", "expected text in UTF-8, got 'us\\xffer'"},
        {"TCS_MQTT_USERNAME", "us\ner", "expected no control characters"},
        {"TCS_MQTT_USERNAME", std::string(65536, 'u'), "65536 bytes long: expected at most 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.said);
        const auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {c.variable, c.value}});
        EXPECT_FALSE(r.settings);
        EXPECT_EQ(r.error.rfind(std::string(c.variable) + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
        EXPECT_LT(r.error.size(), 300u) << "a long value is not echoed";
    }
}

TEST(PublishSettings, NamesTheBrokerTakesAreTaken)
{
    const auto r = parse({{"TCS_MQTT_URL", "mqtt://b"},
                          {"TCS_MQTT_TOPIC", "maison/lumière/salle à manger"},
                          {"TCS_HA_DISCOVERY", "ha/größe"},
                          {"TCS_MQTT_USERNAME", "capteur ünd $+#"}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->mqtt->topic, "maison/lumière/salle à manger");
    EXPECT_EQ(r.settings->mqtt->discovery_prefix, "ha/größe");
    EXPECT_EQ(r.settings->mqtt->username, "capteur ünd $+#");
    EXPECT_TRUE(parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_TOPIC", std::string(200, 't')}}).settings);
}

// The on/off words of every switch: off turns discovery off, on is the
// default prefix; anything else is a prefix.
TEST(PublishSettings, DiscoveryTakesTheSwitchWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"off", ""}, {"OFF", ""}, {"No", ""}, {"false", ""}, {"0", ""},
        {"on", "homeassistant"}, {"YES", "homeassistant"}, {"True", "homeassistant"}, {"1", "homeassistant"},
        {"ha-test", "ha-test"}, {"offline", "offline"},
    };
    for (const auto& [value, prefix] : cases) {
        SCOPED_TRACE(value);
        const auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_HA_DISCOVERY", value}});
        ASSERT_TRUE(r.settings) << r.error;
        EXPECT_EQ(r.settings->mqtt->discovery_prefix, prefix);
    }
}

// A setting that is set says what it wants: an empty value is malformed,
// never taken as unset.
TEST(PublishSettings, AnEmptyValueIsMalformed)
{
    for (const char* variable :
         {"TCS_PUBLISH_INTERVAL", "TCS_PROMETHEUS_TEXTFILE", "TCS_MQTT_URL", "TCS_MQTT_USERNAME", "TCS_MQTT_PASSWORD",
          "TCS_MQTT_PASSWORD_FILE", "TCS_MQTT_CA_FILE", "TCS_MQTT_CERT_FILE", "TCS_MQTT_KEY_FILE", "TCS_MQTT_DEVICE_ID",
          "TCS_MQTT_CLIENT_ID", "TCS_MQTT_TOPIC", "TCS_MQTT_QOS", "TCS_MQTT_KEEPALIVE", "TCS_HA_DISCOVERY"}) {
        SCOPED_TRACE(variable);
        Env env = {{"TCS_MQTT_URL", "mqtts://b"}};
        env[variable] = "";
        const auto r = parse(env);
        EXPECT_FALSE(r.settings);
        EXPECT_EQ(r.error.rfind(std::string(variable) + ": ", 0), 0u) << r.error;
    }
}

// A URL with a user name and password in it: refused without being echoed,
// saying where each goes.
TEST(PublishSettings, CredentialsInTheUrlAreRefusedUnshown)
{
    for (const char* url : {"mqtt://u:hunter2@broker", "mqtts://sensor:hunter2@broker:8883/", "mqtt://u:hunter2@[::1]",
                            "http://u:hunter2@broker"}) {
        SCOPED_TRACE(url);
        const auto r = parse({{"TCS_MQTT_URL", url}});
        EXPECT_FALSE(r.settings);
        EXPECT_EQ(r.error.rfind("TCS_MQTT_URL: ", 0), 0u) << r.error;
        EXPECT_EQ(r.error.find("hunter2"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("TCS_MQTT_USERNAME"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("TCS_MQTT_PASSWORD_FILE"), std::string::npos) << r.error;
    }
}

// Boards left at one host name have different default ids, made of systemd's
// machine id without showing it; without one, the old form.
TEST(PublishSettings, TheDefaultIdIsUniquePerMachine)
{
    struct Case {
        const char* what;
        std::string machine_id;  // the file's text; "-": no file
        std::string id;
    } cases[] = {
        // Known answers: HMAC-SHA-256 by Python's hmac module.
        {"a machine", "0123456789abcdef0123456789abcdef\n", "pi-kitchen_local-cbb3bd27-i2c-1-29"},
        {"another", "ffffffffffffffffffffffffffffffff\n", "pi-kitchen_local-f4d1a21c-i2c-1-29"},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", "pi-kitchen_local-cbb3bd27-i2c-1-29"},
        {"no machine id", "-", "pi-kitchen_local-i2c-1-29"},
        {"an empty file", "", "pi-kitchen_local-i2c-1-29"},
        {"before the first boot", "uninitialized\n", "pi-kitchen_local-i2c-1-29"},
        {"the null id", std::string(32, '0') + "\n", "pi-kitchen_local-i2c-1-29"},
        {"not hex", std::string(31, '0') + "g\n", "pi-kitchen_local-i2c-1-29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        monitor::DeviceOrigin origin = kNoMachineId;
        origin.machine_id_file = dir.file("machine-id");
        if (c.machine_id != "-") {
            write_file(origin.machine_id_file, c.machine_id);
        }
        const auto none = parse({}, origin);
        ASSERT_TRUE(none.settings) << none.error;
        EXPECT_EQ(none.settings->device_id, c.id);
        const auto broker = parse({{"TCS_MQTT_URL", "mqtt://b"}}, origin);
        ASSERT_TRUE(broker.settings) << broker.error;
        EXPECT_EQ(broker.settings->mqtt->client_id, c.id);
        EXPECT_EQ(broker.settings->mqtt->topic, "tcs34725/" + c.id);
        // A set id is kept whatever the machine.
        EXPECT_EQ(parse({{"TCS_MQTT_DEVICE_ID", "hall_2"}}, origin).settings->device_id, "hall_2");
    }
}

// The machine's part is systemd's own app-specific id of this machine, as
// systemd-id128 prints it (the docs tell users so).
TEST(PublishSettings, TheMachinesPartIsSystemdsAppSpecificId)
{
    if (testbroker::find_tool("systemd-id128").empty()) {
        GTEST_SKIP() << "systemd-id128 is not installed: install systemd";
    }
    const std::string machine_id = testbroker::read_file("/etc/machine-id").substr(0, 33);
    if (machine_id.size() != 33 || machine_id.find_first_not_of("0123456789abcdef") != 32) {
        GTEST_SKIP() << "this system has no machine id in /etc/machine-id (a container or a new root)";
    }
    TempDir dir;
    ASSERT_EQ(testbroker::run_tool({testbroker::find_tool("systemd-id128"), "machine-id",
                                    std::string("--app-specific=") + monitor::kMachineApp},
                                   dir.file("out")),
              0)
        << testbroker::read_file(dir.file("out"));
    const std::string systemds = testbroker::read_file(dir.file("out"));
    ASSERT_GE(systemds.size(), 32u) << systemds;
    EXPECT_EQ(monitor::machine_tag("/etc/machine-id"), systemds.substr(0, 8));
    // The machine id itself is not in it.
    EXPECT_EQ(parse({}, {"pi", "/dev/i2c-1", 0x29, "/etc/machine-id"}).settings->device_id.find(machine_id.substr(0, 8)),
              std::string::npos);
}
