// The HTTP session when the system, the server or the memory fails it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QLSDKCoreKit/platform/Diagnostics.h"
#include "QLSDKCoreKit/platform/linux/http/CurlUrlSession.h"
#include "QLSDKCoreKit/platform/linux/testing/Net.h"
#include "QLSDKCoreKit/platform/linux/testing/Threads.h"
#include "QLSDKCoreKit/platform/linux/threads/DetachedThread.h"

namespace qlsdk::platform {

namespace {

using testing_support::answering;
using testing_support::Connection;
using testing_support::kLong;
using testing_support::kUrl;
using testing_support::Net;
using testing_support::response;
using testing_support::TlsServer;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
// Below what CTest gives the whole test.
constexpr unsigned kSecondsUntilItHangs = 110;

const auto kOk = answering(response("200 OK", "", "body"));

/// The name server of this program: it holds the questions for one name until it is told to go on.
struct NameServer {
    static NameServer& shared() {
        static NameServer& leaked = *new NameServer;
        return leaked;
    }

    void answer() {
        const std::lock_guard lock(mutex);
        holds = false;
        changed.notify_all();
    }
    void hold() {
        std::unique_lock lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [this] { return !holds; });
    }
    void waitUntilAsked() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return asked > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool holds = true;
};

constexpr char kHeldName[] = "held.example";
constexpr char kHeldUrl[] = "https://held.example/";

/// Lets the n-th allocation of the library's threads and of the thread that armed it fail, and all later ones
/// if `isLasting`.
struct Scarcity {
    std::atomic<long> left{-1};
    bool isLasting = false;

    void arm(long n, bool lasting) {
        isLasting = lasting;
        left = n;
    }
    [[nodiscard]] bool disarm() { return left.exchange(-1) <= 0; }
    [[nodiscard]] bool strikes() {
        if (left < 0) return false;
        if (isLasting && left == 0) return true;
        return left-- == 1 && (!isLasting || (left = 0) == 0);
    }
};
Scarcity theScarcity;
thread_local bool mayBeStruck = false;

UrlRequest request(const char* url, std::string_view body = "payload") {
    return {.url = url, .method = "POST", .headers = {}, .body = dataOf(body)};
}

std::future<UrlResult> sendLater(Net& net, UrlRequest request) {
    auto result = std::make_shared<std::promise<UrlResult>>();
    std::future<UrlResult> future = result->get_future();
    net.session()->dataTask(std::move(request), {},
                            [result](UrlResult given) { result->set_value(std::move(given)); });
    return future;
}

bool endsInTime(const std::future<UrlResult>& result) {
    return result.wait_for(kLong) == std::future_status::ready;
}

bool refusalCompletes(Net& net) {
    std::promise<void> done;
    net.session()->refuseTasks([&done] { done.set_value(); });
    return done.get_future().wait_for(kLong) == std::future_status::ready;
}

// What `work` returns is the status. Made while this process has one thread.
pid_t inChild(const std::function<int()>& work) {
    const pid_t child = fork();
    if (child != 0) return child;
    alarm(kSecondsUntilItHangs);  // A child that hangs dies of it and fails the test.
    _exit(work());
}

int statusOf(pid_t child) {
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

struct Ending {
    const char* name;
    bool isHttp2;
    /// What the server does to the second request that reaches it, on a kept connection; then it goes on.
    std::function<bool(Connection&, std::uint8_t stream)> end;
};

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint8_t stream, std::string_view payload) {
    std::string bytes{0, 0, static_cast<char>(payload.size()), static_cast<char>(type),
                      static_cast<char>(flags)};
    return bytes + std::string{0, 0, 0, static_cast<char>(stream)} + std::string(payload);
}

std::function<bool(Connection&, std::uint8_t)> resettingStream(char error) {
    return [error](Connection& connection, std::uint8_t stream) {
        constexpr std::uint8_t kReset = 3;
        return connection.write(frame(kReset, 0, stream, std::string{0, 0, 0, error}));
    };
}

bool goingAway(Connection& connection, std::uint8_t) {
    constexpr std::uint8_t kGoAway = 7;
    constexpr char kFirstStream = 1;
    return connection.write(frame(kGoAway, 0, 0, std::string{0, 0, 0, kFirstStream, 0, 0, 0, 0}));
}

bool closing(Connection&, std::uint8_t) {
    return false;
}

bool resetting(Connection& connection, std::uint8_t) {
    connection.resetOnClose();
    return false;
}

void serveHttp1(Connection& connection, const Ending& ending, std::atomic<int>& requests) {
    while (!connection.readRequest().empty()) {
        if (++requests == 2 ? !ending.end(connection, 0) : !connection.write(response("200 OK", "", "")))
            return;
    }
}

void serveHttp2(Connection& connection, const Ending& ending, std::atomic<int>& requests) {
    constexpr std::uint8_t kHeaders = 1;
    constexpr std::uint8_t kSettings = 4;
    constexpr std::uint8_t kEndStream = 1;
    constexpr std::uint8_t kEndHeaders = 4;
    (void)connection.readExactly(24);  // The client's preface.
    connection.write(frame(kSettings, 0, 0, ""));
    for (;;) {
        const std::string head = connection.readExactly(9);
        if (head.size() < 9) return;
        const auto byte = [&head](std::size_t i) { return static_cast<std::uint8_t>(head[i]); };
        (void)connection.readExactly(std::size_t{byte(0)} << 16 | std::size_t{byte(1)} << 8 | byte(2));
        if (byte(3) > kHeaders || (byte(4) & kEndStream) == 0) continue;
        const std::string ok = frame(kHeaders, kEndStream | kEndHeaders, byte(8), "\x88");
        if (++requests == 2 ? !ending.end(connection, byte(8)) : !connection.write(ok)) return;
    }
}

}  // namespace

TEST(CurlUrlSession, SendsARequestOnceHoweverItEnds) {
    const Ending endings[] = {
        {"closes", false, closing},
        {"resets", false, resetting},
        {"closes, over HTTP/2", true, closing},
        {"resets, over HTTP/2", true, resetting},
        {"refuses the stream", true, resettingStream(7)},
        {"wants HTTP/1.1", true, resettingStream(13)},
        {"cancels the stream", true, resettingStream(8)},
        {"goes away", true, goingAway},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        std::atomic<int> requests{0};
        Net net(
            [&](Connection& connection) {
                (ending.isHttp2 ? serveHttp2 : serveHttp1)(connection, ending, requests);
            },
            ending.isHttp2 ? Net::Protocol::http2 : Net::Protocol::http1);
        EXPECT_TRUE(net.post().response.has_value());
        const UrlResult result = net.post();
        EXPECT_TRUE(result.error && !result.error->message.empty());
        EXPECT_EQ(requests, 2);
        // The session is as good as before.
        EXPECT_TRUE(net.post().response.has_value());
        EXPECT_EQ(requests, 3);
    }
}

TEST(CurlUrlSession, LosesNothingToAConnectionThatWasClosedWhileIdle) {
    Net net([](Connection& connection) {
        if (!connection.readRequest().empty()) connection.write(response("200 OK", "", ""));
    });
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(net.post().response.has_value());
        while (net.server.closed() < i) std::this_thread::yield();
    }
}

TEST(CurlUrlSession, EndsATransferAtItsTotalLimitHoweverBusyItIs) {
    const auto dripping = [](std::string head, std::string piece) {
        return [head = std::move(head), piece = std::move(piece)](Connection& connection) {
            (void)connection.readRequest();
            connection.write(head);
            while (connection.staysFor(20ms) && connection.write(piece)) {
            }
        };
    };
    const TlsServer::Script scripts[] = {
        dripping("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"),
        dripping("", "HTTP/1.1 103 Early Hints\r\n\r\n"),
        dripping("HTTP/1.1 200 OK\r\n\r\n", "x"),
        [](Connection& connection) {
            while (connection.staysFor(20ms) && !connection.readExactly(1).empty()) {
            }
        },
    };
    for (const auto& script : scripts) {
        Net net(script);
        net.options.totalTimeout = 500ms;
        UrlRequest large = request(kUrl);
        large.body = Data(8'000'000, 'z');
        const UrlResult result = net.send(std::move(large), {1'000'000});
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->message, "not over within the total time limit");
    }
}

TEST(CurlUrlSession, WaitsForNoNameServer) {
    Net net(kOk);
    net.options.connectTo = std::nullopt;
    net.options.connectTimeout = 100ms;
    // The time-out, and a refusal that meets a look-up.
    const std::future<UrlResult> timedOut = sendLater(net, request(kHeldUrl));
    EXPECT_TRUE(endsInTime(timedOut));
    net.options.connectTimeout = kLong * 10;
    Net patient(kOk);
    patient.options.connectTo = std::nullopt;
    const std::future<UrlResult> refused = sendLater(patient, request(kHeldUrl));
    NameServer::shared().waitUntilAsked();
    EXPECT_TRUE(refusalCompletes(patient));
    EXPECT_TRUE(endsInTime(refused));
    NameServer::shared().answer();
}

TEST(CurlUrlSession, PassesNoSocketThroughExec) {
    const auto inheritedSockets = [](bool byFork) {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        char* command[] = {const_cast<char*>("find"), const_cast<char*>("/proc/self/fd"),
                           const_cast<char*>("-lname"), const_cast<char*>("socket:*"), nullptr};
        pid_t child = -1;
        if (byFork) {
            child = fork();
            if (child == 0) {
                dup2(ends[1], STDOUT_FILENO);
                execvp(command[0], command);
                _exit(127);
            }
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
            EXPECT_EQ(posix_spawnp(&child, command[0], &actions, nullptr, command, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        close(ends[1]);
        std::string found;
        char buffer[256];
        for (ssize_t count = 0; (count = read(ends[0], buffer, sizeof buffer)) > 0;)
            found.append(buffer, static_cast<std::size_t>(count));
        close(ends[0]);
        EXPECT_EQ(statusOf(child), 0);
        return found;
    };
    std::promise<void> reached;
    Net net([&reached](Connection& connection) {
        (void)connection.readRequest();
        reached.set_value();
        connection.waitForPeer();
    });
    const std::string before = inheritedSockets(true);
    const std::string port = net.server.address().substr(net.server.address().find(':'));
    net.options.connectTo = std::nullopt;
    const std::future<UrlResult> held = sendLater(net, request(("https://localhost" + port).c_str()));
    const std::future<UrlResult> lookedUp = sendLater(net, request(kHeldUrl));
    reached.get_future().wait();
    NameServer::shared().waitUntilAsked();
    // A fork waits until the session's thread has marked what curl made; a spawn does not, so it comes
    // second.
    EXPECT_EQ(inheritedSockets(true), before);
    EXPECT_EQ(inheritedSockets(false), before);
    EXPECT_TRUE(refusalCompletes(net));
    EXPECT_EQ(inheritedSockets(false), before);  // The look-up's thread still has its end.
    NameServer::shared().answer();
}

TEST(CurlUrlSession, RecoversWhenTheSystemHasDescriptorsAgain) {
    Net net(kOk, TlsServer::Start::later);
    (void)net.session();
    const int lowestFree = dup(0);
    close(lowestFree);
    std::vector<pid_t> children;
    for (rlim_t free = 0; free < 6; ++free) {
        children.push_back(inChild([&] {
            rlimit before{};
            getrlimit(RLIMIT_NOFILE, &before);
            rlimit scarce = before;
            rlimit none = before;
            if (QLSDK_DESCRIPTORS_MAY_RUN_OUT) {
                scarce.rlim_cur = static_cast<rlim_t>(lowestFree) + free;
                none.rlim_cur = 0;
            }
            setrlimit(RLIMIT_NOFILE, &scarce);
            sendLater(net, request(kUrl)).wait();
            if (!refusalCompletes(net)) return 1;
            setrlimit(RLIMIT_NOFILE, &before);
            net.session()->acceptTasks();
            if (!net.post().response) return 2;
            // With a kept connection and no right to poll it.
            setrlimit(RLIMIT_NOFILE, &none);
            return refusalCompletes(net) ? 0 : 3;
        }));
    }
    net.server.start();
    for (const pid_t child : children) EXPECT_EQ(statusOf(child), 0);
}

TEST(CurlUrlSession, GetsItsThreadAtAnyLaterTurn) {
    Net net(kOk, TlsServer::Start::later);
    // In a child, which gives up root's freedom from the limit on processes.
    const pid_t child = inChild([&] {
        if (geteuid() == 0 && setresuid(kNobody, kNobody, kNobody) != 0) return 2;
        rlimit before{};
        getrlimit(RLIMIT_NPROC, &before);
        const rlimit none{0, before.rlim_max};
        const auto queue = makeLinuxQueues(net.activity)->makeSerialQueue("turn");
        setrlimit(RLIMIT_NPROC, &none);
        const std::future<UrlResult> refused = sendLater(net, request(kUrl));
        bool isWell = refusalCompletes(net) && endsInTime(refused);
        net.session()->acceptTasks();
        const std::future<UrlResult> waiting = sendLater(net, request(kUrl));
        isWell = isWell && testing_support::threadsNamed("qlsdk-") == 0;
        setrlimit(RLIMIT_NPROC, &before);
        queue->async([] {});
        return isWell && endsInTime(waiting) ? 0 : 1;
    });
    net.server.start();
    EXPECT_EQ(statusOf(child), 0);
}

TEST(CurlUrlSession, SendsNothingWhereConnectToCannotBeUsed) {
    const std::string cases[] = {
        "",        "localhost",      ":443",         "localhost:",     "::1",          "::1:443",
        "[::1]",   "[]:443",         "[::1:443",     "localhost:0",    "localhost:-1", "localhost:65536",
        "a:b:443", "localhost:443x", "local host:1", "localhost:443:", "user@a:443",   "https://a:443",
        "a/b:443", " localhost:443"};
    Net net(kOk);
    for (const std::string& connectTo : cases) {
        SCOPED_TRACE(connectTo);
        net.options.connectTo = connectTo;
        const auto session = makeLinuxUrlSession(net.options, net.activity);
        std::promise<UrlResult> result;
        session->dataTask(request(kHeldUrl), {},
                          [&](UrlResult given) { result.set_value(std::move(given)); });
        const UrlResult given = result.get_future().get();
        ASSERT_TRUE(given.error.has_value());
        EXPECT_EQ(given.error->message, "connectTo is not HOST:PORT");
    }
    EXPECT_EQ(NameServer::shared().asked, 0);
    net.options.connectTo = "[::1]:1";
    EXPECT_NE(net.post().error->message, "connectTo is not HOST:PORT");
}

TEST(CurlUrlSession, TellsNobodyAProxysPassword) {
    Net net(kOk);
    for (const char* proxy : {"odd://user:secret@127.0.0.1:1", "http://user:secret@127.0.0.1:x"}) {
        net.options.proxy = proxy;
        const auto session = makeLinuxUrlSession(net.options, net.activity);
        std::promise<std::string> message;
        session->dataTask(request("https://localhost/?token=secret"), {},
                          [&](UrlResult given) { message.set_value(given.error->message); });
        EXPECT_EQ(message.get_future().get().find("secret"), std::string::npos);
    }
    EXPECT_EQ(diagnostics().size(), 2u);
    for (const Diagnostic& said : diagnostics())
        EXPECT_EQ(diagnosticLine(said).find("secret"), std::string::npos);
}

TEST(CurlUrlSession, CallsEachCompletionOnceWithoutMemory) {
    Net net(kOk);
    (void)net.post();
    // How often the completion was called, or -1 when the task was refused with an exception.
    const auto callsStruckAt = [&net](long n, bool isLasting, bool isRefused) {
        UrlRequest given = request(kUrl, std::string(100, 'x'));
        given.headers.set("X-A-Field-With-A-Long-Name", std::string(100, 'v'));
        const auto calls = std::make_shared<std::atomic<int>>(0);
        mayBeStruck = true;
        theScarcity.arm(n, isLasting);
        try {
            net.session()->dataTask(std::move(given), {}, [calls](const UrlResult&) { ++*calls; });
        } catch (const std::bad_alloc&) {
            *calls = -1;
        }
        std::atomic<int> refusals{isRefused ? 0 : 1};
        if (isRefused) net.session()->refuseTasks([&refusals] { ++refusals; });
        mayBeStruck = false;
        EXPECT_TRUE(net.activity->waitUntilIdle(kLong));
        EXPECT_EQ(refusals, 1) << n;
        net.session()->acceptTasks();
        return calls->load();
    };
    for (const bool isLasting : {false, true}) {
        for (const bool isRefused : {false, true}) {
            bool isStruck = true;
            long n = 1;
            for (; isStruck; ++n) {
                const int calls = callsStruckAt(n, isLasting, isRefused);
                isStruck = theScarcity.disarm();
                ASSERT_TRUE(calls == 1 || (calls == -1 && isStruck)) << n << ": " << calls;
            }
            EXPECT_GT(n, 4);  // The memory was this program's to refuse.
        }
    }
    EXPECT_TRUE(net.post().response.has_value());
}

}  // namespace qlsdk::platform

using qlsdk::platform::mayBeStruck;
using qlsdk::platform::theScarcity;

// Not inlined: a compiler that sees through one of a pair takes the two for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    const bool isOurs = mayBeStruck || qlsdk::platform::isDetachedThread();
    void* block = isOurs && theScarcity.strikes() ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

// curl asks here, because a program's own functions come before the C library's.
extern "C" [[gnu::visibility("default")]] int getaddrinfo(const char* name, const char* service,
                                                          const addrinfo* hints, addrinfo** found) {
    if (name != nullptr && std::string_view(name) == qlsdk::platform::kHeldName) {
        qlsdk::platform::NameServer::shared().hold();
        return EAI_FAIL;
    }
    using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(name, service, hints, found);
}
