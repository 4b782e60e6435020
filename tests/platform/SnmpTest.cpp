/*
 * Sends SNMP requests to two kinds of local agent: a UDP socket that stays silent, for timeouts
 * and refused input, and a snmpsimd process with known values, for the decoding of replies. The
 * agent port is set for the whole process, so tests set it to their own agent before they send.
 * The simulator is started once for its suite, polled until it replies, and stopped with its
 * process group at the end. Its tests are skipped where the program is not installed and fail
 * where it is installed but did not answer.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TempFolder.h"
#include "peers/ChildProcess.h"
#include "platform/Snmp.h"

using namespace plat;

namespace {

// A UDP socket on 127.0.0.1 that takes requests and never answers.
class SilentAgent {
public:
    SilentAgent() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the kernel picks a free one, which getsockname
        // then reads back. The socket stays bound for the life of the object: requests are taken
        // in silence, where a closed port could be reported to the sender as unreachable.
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t length = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentAgent() { close(m_fd); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

const std::string kSysName = "1.3.6.1.2.1.1.5.0";

class SnmpLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SnmpInitialize(); }
};

TEST_F(SnmpLayer, SilentAgentTimesOut) {
    SilentAgent agent;
    SnmpSetAgentPort(agent.Port());
    // The three entries and the -1 below are there to be overwritten: a timeout has to empty the
    // result and set the index to 0.
    std::vector<SnmpVarBind> result(3);
    int index = -1;
    EXPECT_EQ(SnmpGet("127.0.0.1", "public", {kSysName}, 100, 1, result, &index),
              SnmpStatus::Timeout);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(index, 0);
}

TEST_F(SnmpLayer, HostMustBeAddressOrPlainName) {
    SilentAgent agent;
    SnmpSetAgentPort(agent.Port());
    std::vector<SnmpVarBind> result;
    // Any colon is refused, which covers transport prefixes, ports and IPv6 addresses alike.
    // Slashes, blanks, line breaks, a leading dash and the empty name are refused too. BadHost
    // instead of Timeout tells a refusal from a request without an answer.
    for (const char* host : {"udp:1.2.3.4", "a/b", "127.0.0.1:161", "tcp:127.0.0.1", "", "-x",
                             "two words", "[::1]", "::1", "host\n"})
        EXPECT_EQ(SnmpGet(host, "public", {kSysName}, 50, 0, result), SnmpStatus::BadHost) << host;
    // A plain name is accepted (and then simply gets no answer here).
    EXPECT_EQ(SnmpGet("localhost", "public", {kSysName}, 50, 0, result), SnmpStatus::Timeout);
}

TEST_F(SnmpLayer, MalformedOidIsRefused) {
    SilentAgent agent;
    SnmpSetAgentPort(agent.Port());
    std::vector<SnmpVarBind> result;
    // Holds empty parts, a letter, a trailing dot and a single number. 4294967296 is 2^32, one
    // more than the largest part an OID may have.
    for (const char* oid : {"", "1.3.x", "1..3", "1.3.", "1.3.4294967296", "1"})
        EXPECT_EQ(SnmpGet("127.0.0.1", "public", {oid}, 50, 0, result), SnmpStatus::Error) << oid;
    EXPECT_EQ(SnmpGet("127.0.0.1", "public", {}, 50, 0, result), SnmpStatus::Error);
}

TEST_F(SnmpLayer, ParallelRequestsEachTimeOut) {
    SilentAgent agent;
    SnmpSetAgentPort(agent.Port());
    std::vector<std::thread> threads;
    // Preset to Ok, so a thread that stored nothing would make the comparison fail. The vector
    // keeps its size, and each thread writes its own element, so no lock is needed.
    std::vector<SnmpStatus> statuses(4, SnmpStatus::Ok);
    for (size_t t = 0; t < statuses.size(); ++t)
        threads.emplace_back([&, t] {
            std::vector<SnmpVarBind> result;
            statuses[t] = SnmpGet("127.0.0.1", "public", {kSysName}, 100, 0, result);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(statuses, std::vector<SnmpStatus>(4, SnmpStatus::Timeout));
}

// ---- Against the agent simulator ----

uint16_t FreeUdpPort() {
    // The port number is copied before the probe is destroyed, which closes the socket and leaves
    // the port free for the simulator to bind.
    SilentAgent probe;
    return probe.Port();
}

class SnmpSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SnmpInitialize();
        // Leaves s_dir null, s_pid at -1 and s_ready false. SetUp then skips the tests, and the
        // teardown finds nothing to stop.
        if (access("/usr/bin/snmpsimd", X_OK) != 0)
            return;
        s_dir = new TempFolder;
        chmod(s_dir->Path().c_str(), 0755);  // the simulator runs as nobody
        std::filesystem::create_directory(s_dir->File("data"));
        std::filesystem::create_directory(s_dir->File("cache"));
        chmod(s_dir->File("data").c_str(), 0755);
        // The simulator writes its cache as another user when the tests run as root, so this
        // folder is open to everyone, while the data folder only has to be readable.
        chmod(s_dir->File("cache").c_str(), 0777);
        // A line is OID, type tag and value. The tags match the types checked below: 2 is Integer,
        // 4 OctetString, 6 ObjectId, 64 IpAddress, 65 Counter32, 66 Gauge32 and 67 TimeTicks.
        s_dir->Write("data/public.snmprec",
                     "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.99\n"
                     "1.3.6.1.2.1.1.3.0|67|12345\n"
                     "1.3.6.1.2.1.1.5.0|4|ups-one\n"
                     "1.3.6.1.2.1.2.2.1.10.1|65|4294967295\n"
                     "1.3.6.1.2.1.4.20.1.1.127.0.0.1|64|127.0.0.1\n"
                     "1.3.6.1.2.1.33.1.2.3.0|2|-5\n"
                     "1.3.6.1.2.1.33.1.2.4.0|2|87\n"
                     "1.3.6.1.2.1.33.1.4.4.1.5.1|66|4000000000\n");
        chmod(s_dir->File("data/public.snmprec").c_str(), 0644);
        s_port = FreeUdpPort();

        std::vector<std::string> args = {
            "/usr/bin/snmpsimd", "--data-dir=" + s_dir->File("data"),
            "--cache-dir=" + s_dir->File("cache"),
            "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(s_port)};
        // Only root can switch to another user, so the options are left out otherwise.
        if (geteuid() == 0) {
            args.push_back("--process-user=nobody");
            args.push_back("--process-group=nogroup");
        }
        // It drops its privileges as root: guarded, in a group of its own.
        testpeers::ChildSpec spec;
        spec.args = args;
        // The group takes the process id as its own id, and the teardown relies on this when it
        // signals -s_pid.
        spec.ownGroup = true;
        spec.guarded = geteuid() == 0;
        // The log is opened first and then duplicated, so that both streams end up in the same
        // file, which SetUp prints when the simulator did not answer.
        spec.Open(STDOUT_FILENO, s_dir->File("snmpsimd.log"), O_WRONLY | O_CREAT | O_TRUNC)
            .Dup(STDOUT_FILENO, STDERR_FILENO);
        s_pid = testpeers::StartChild(spec);

        // Wait (bounded) until it answers.
        SnmpSetAgentPort(s_port);
        // The steady clock is not moved by changes of the system time. An attempt waits 200 ms, so
        // a slow start gets many tries within the 30 seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s_pid > 0 && std::chrono::steady_clock::now() < until) {
            std::vector<SnmpVarBind> result;
            if (SnmpGet("127.0.0.1", "public", {kSysName}, 200, 0, result) == SnmpStatus::Ok) {
                s_ready = true;
                break;
            }
            int status = 0;
            if (waitpid(s_pid, &status, WNOHANG) == s_pid) {
                // waitpid has reaped the process, so its id may be given to another one. With -1
                // the teardown does not signal it.
                s_pid = -1;  // it ended on its own
                break;
            }
        }
    }

    static void TearDownTestSuite() {
        if (s_pid > 0) {
            // The negative id reaches the whole group, including processes the simulator may have
            // started. It gets about 5 seconds (100 times 50 ms) to end before SIGKILL.
            kill(-s_pid, SIGTERM);
            int status = 0;
            pid_t done = 0;
            for (int i = 0; i < 100 && done == 0; ++i) {
                done = waitpid(s_pid, &status, WNOHANG);
                if (done == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (done == 0) {
                kill(-s_pid, SIGKILL);
                waitpid(s_pid, &status, 0);
            }
        }
        s_pid = -1;
        // Comes after the simulator has ended, as it works in this folder. Deleting a null pointer
        // does nothing, so the skipped case needs no check.
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override {
        if (access("/usr/bin/snmpsimd", X_OK) != 0)
            GTEST_SKIP() << "snmpsimd is not installed";
        ASSERT_TRUE(s_ready) << "the simulator did not answer; log:\n"
                             << (s_dir ? s_dir->Read("snmpsimd.log") : "");
        // Tests of the other suite set the same port to that of their silent agents, so it is set
        // again before each test here.
        SnmpSetAgentPort(s_port);
    }

    static inline TempFolder* s_dir = nullptr;
    // Above 0 only while there is a simulator that has not been reaped yet.
    static inline pid_t s_pid = -1;
    static inline uint16_t s_port = 0;
    static inline bool s_ready = false;
};

TEST_F(SnmpSimulator, ValuesOfEveryTypeInOneRequest) {
    // The order is not that of the numbers, so the checks below show that results come back in the
    // order of the request. The third entry has a leading dot, which the returned OID no longer
    // has.
    std::vector<std::string> oids = {
        "1.3.6.1.2.1.33.1.2.4.0", "1.3.6.1.2.1.33.1.2.3.0", ".1.3.6.1.2.1.1.5.0",
        "1.3.6.1.2.1.1.3.0",      "1.3.6.1.2.1.33.1.4.4.1.5.1", "1.3.6.1.2.1.1.2.0",
        "1.3.6.1.2.1.4.20.1.1.127.0.0.1", "1.3.6.1.2.1.2.2.1.10.1"};
    std::vector<SnmpVarBind> r;
    ASSERT_EQ(SnmpGet("127.0.0.1", "public", oids, 2000, 1, r), SnmpStatus::Ok);
    ASSERT_EQ(r.size(), oids.size());
    EXPECT_EQ(r[0].oid, "1.3.6.1.2.1.33.1.2.4.0");
    EXPECT_EQ(r[0].type, SnmpType::Integer);
    EXPECT_EQ(r[0].number, 87);
    EXPECT_EQ(r[1].type, SnmpType::Integer);
    EXPECT_EQ(r[1].number, -5);
    EXPECT_EQ(r[2].oid, "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(r[2].type, SnmpType::OctetString);
    EXPECT_EQ(r[2].bytes, "ups-one");
    EXPECT_EQ(r[3].type, SnmpType::TimeTicks);
    EXPECT_EQ(r[3].number, 12345);
    EXPECT_EQ(r[4].type, SnmpType::Gauge32);
    // Above 2147483647, so the value would turn negative if it were read as a signed 32-bit
    // number.
    EXPECT_EQ(r[4].number, 4000000000LL);
    EXPECT_EQ(r[5].type, SnmpType::ObjectId);
    EXPECT_EQ(r[5].bytes, "1.3.6.1.4.1.99");
    EXPECT_EQ(r[6].type, SnmpType::IpAddress);
    // The length is given because the address holds zero bytes: built from the pointer alone, the
    // string would end after the first byte.
    EXPECT_EQ(r[6].bytes, std::string("\x7F\x00\x00\x01", 4));
    EXPECT_EQ(r[7].type, SnmpType::Counter32);
    EXPECT_EQ(r[7].number, 4294967295LL);
}

TEST_F(SnmpSimulator, MissingObjectIsNoSuchNameWithItsIndex) {
    std::vector<SnmpVarBind> r;
    int index = 0;
    EXPECT_EQ(SnmpGet("127.0.0.1", "public", {kSysName, "1.3.6.1.2.1.33.1.9.9.0"}, 2000, 1, r,
                      &index),
              SnmpStatus::NoSuchName);
    // The index counts from 1, so 2 names the second OID. One missing object fails the whole
    // request: the value of the first is not returned either.
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(r.empty());
}

TEST_F(SnmpSimulator, HostNameAndParallelRequests) {
    std::vector<std::thread> threads;
    // Elements of a vector of int can be written by different threads without a lock. A vector of
    // bool packs its elements into shared bytes and would not allow this.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::vector<SnmpVarBind> r;
                // Odd threads use the name and even ones the address, so both forms run at the
                // same time. Each thread has to get all five answers right.
                if (SnmpGet(t % 2 ? "localhost" : "127.0.0.1", "public", {kSysName}, 3000, 1, r) ==
                        SnmpStatus::Ok &&
                    r.size() == 1 && r[0].bytes == "ups-one")
                    good[t]++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good, std::vector<int>(4, 5));
}

}  // namespace
