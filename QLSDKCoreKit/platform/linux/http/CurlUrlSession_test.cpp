#include "QLSDKCoreKit/platform/linux/http/CurlUrlSession.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QLSDKCoreKit/platform/conformance/UrlSessionConformance.h"
#include "QLSDKCoreKit/platform/linux/testing/Http2Server.h"
#include "QLSDKCoreKit/platform/linux/testing/Net.h"
#include "QLSDKCoreKit/platform/linux/testing/Threads.h"
#include "QLSDKCoreKit/platform/testing/FakeUrlSession.h"

namespace qlsdk::platform {

namespace {

using conformance::UrlSessionConformance;
using conformance::UrlSessionFactory;
using conformance::UrlSessionUnderTest;
using testing::FakeUrlSession;
using testing_support::answering;
using testing_support::CertificateFlaw;
using testing_support::Connection;
using testing_support::kLong;
using testing_support::kUrl;
using testing_support::Net;
using testing_support::response;
using testing_support::TlsServer;
using namespace std::chrono_literals;

class RealUnderTest final : public UrlSessionUnderTest {
  public:
    std::shared_ptr<UrlSession> session() override { return net_.session(); }
    std::string url() override { return kUrl; }
    void serve(int status, std::string_view name, std::string_view value, std::string_view body) override {
        const std::lock_guard lock(mutex_);
        const std::string field = std::string(name) + ": " + std::string(value) + "\r\n";
        answer_ = response(std::to_string(status) + " Status", field, status == 204 ? "" : body);
    }
    void disappear() override { net_.options.connectTo = "127.0.0.1:1"; }
    void settle() override { ASSERT_TRUE(net_.activity->waitUntilIdle(kLong)); }
    std::size_t requestsSeen() override { return requests_; }

  private:
    void script(Connection& connection) {
        while (!connection.readRequest().empty()) {
            ++requests_;
            const std::lock_guard lock(mutex_);
            if (!connection.write(answer_)) return;
        }
    }

    std::mutex mutex_;
    std::string answer_;
    std::atomic<std::size_t> requests_{0};
    Net net_{[this](Connection& connection) { script(connection); }};
};

class FakeUnderTest final : public UrlSessionUnderTest {
  public:
    std::shared_ptr<UrlSession> session() override { return fake_; }
    std::string url() override { return kUrl; }
    void serve(int status, std::string_view name, std::string_view value, std::string_view body) override {
        status_ = status;
        headers_ = {};
        headers_.set(name, value);
        body_ = body;
    }
    void disappear() override { gone_ = true; }
    void settle() override {
        while (gone_ ? fake_->fail("gone") : fake_->answer(status_, headers_, body_)) {
        }
    }
    std::size_t requestsSeen() override { return fake_->requests().size(); }

  private:
    const std::shared_ptr<FakeUrlSession> fake_ = std::make_shared<FakeUrlSession>();
    bool gone_ = false;
    int status_ = 0;
    HeaderFields headers_;
    std::string body_;
};

INSTANTIATE_TEST_SUITE_P(
    Adapters, UrlSessionConformance,
    ::testing::Values(UrlSessionFactory{"Linux", [] { return std::make_unique<RealUnderTest>(); }},
                      UrlSessionFactory{"Fake", [] { return std::make_unique<FakeUnderTest>(); }}),
    [](const auto& suite) { return std::string(suite.param.name); });

struct Misbehaviour {
    const char* name;
    TlsServer::Script script;
    CertificateFlaw flaw = CertificateFlaw::none;
    TlsServer::Handshake handshake = TlsServer::Handshake::answered;
};

void PrintTo(const Misbehaviour& misbehaviour, std::ostream* out) {
    *out << misbehaviour.name;
}

TlsServer::Script writingThenWaiting(std::string bytes) {
    return [bytes = std::move(bytes)](Connection& connection) {
        if (connection.readRequest().empty()) return;
        connection.write(bytes);
        connection.waitForPeer();
    };
}

TlsServer::Script writingThenResetting(std::string bytes) {
    return [bytes = std::move(bytes)](Connection& connection) {
        (void)connection.readRequest();
        if (!bytes.empty()) connection.write(bytes);
        connection.resetOnClose();
    };
}

TlsServer::Script writingThenClosing(std::string bytes) {
    return [bytes = std::move(bytes)](Connection& connection) {
        if (!connection.readRequest().empty()) connection.write(bytes);
    };
}

TlsServer::Script writingForEver(std::string head, std::string again) {
    return [head = std::move(head), again = std::move(again)](Connection& connection) {
        if (connection.readRequest().empty()) return;
        connection.write(head);
        while (connection.write(again)) {
        }
    };
}

const std::string kEndlessHead = "HTTP/1.1 200 OK\r\nX-Retry-After-Millis: 7\r\n\r\n";
const auto kOk = answering(response("200 OK", "", "body"));

using CurlUrlSessionMisbehaviour = ::testing::TestWithParam<Misbehaviour>;

INSTANTIATE_TEST_SUITE_P(
    Servers, CurlUrlSessionMisbehaviour,
    ::testing::Values(
        Misbehaviour{"WrongName", kOk, CertificateFlaw::wrongName},
        Misbehaviour{"Expired", kOk, CertificateFlaw::expired},
        Misbehaviour{"SelfSigned", kOk, CertificateFlaw::selfSigned},
        Misbehaviour{"HandshakeIgnored", kOk, CertificateFlaw::none, TlsServer::Handshake::ignored},
        Misbehaviour{"HandshakeReset", kOk, CertificateFlaw::none, TlsServer::Handshake::reset},
        Misbehaviour{"ResetBeforeResponse", writingThenResetting("")},
        Misbehaviour{"ResetInsideHead", writingThenResetting("HTTP/1.1 200 OK\r\nX-A: ")},
        Misbehaviour{"ResetInsideBody",
                     writingThenResetting("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")},
        Misbehaviour{"SilentAfterRequest", writingThenWaiting("")},
        Misbehaviour{"StallsInsideHead", writingThenWaiting("HTTP/1.1 200 OK\r\nX-A: ")},
        Misbehaviour{"StallsInsideBody",
                     writingThenWaiting("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")},
        Misbehaviour{"NotHttp", writingThenResetting("SSH-2.0-OpenSSH\r\n")},
        Misbehaviour{"HugeHeader",
                     writingThenWaiting("HTTP/1.1 200 OK\r\nX-A: " + std::string(80'000, 'a') + "\r\n")},
        Misbehaviour{"EndlessHeaders", writingForEver("HTTP/1.1 200 OK\r\n", "X-A: b\r\n")},
        Misbehaviour{"EndlessInterimResponses", writingForEver("", "HTTP/1.1 100 Continue\r\n\r\n")},
        Misbehaviour{"EndlessBody", writingForEver(kEndlessHead, std::string(4'096, 'x'))}),
    [](const auto& suite) { return std::string(suite.param.name); });

}  // namespace

TEST_P(CurlUrlSessionMisbehaviour, EndsInOneError) {
    Net net(GetParam().script, GetParam().flaw, GetParam().handshake);
    net.options.connectTimeout = 1'000ms;
    net.options.idleTimeout = 1'000ms;
    const UrlResult result = net.post({1'000'000});
    ASSERT_TRUE(result.error.has_value());
    EXPECT_NE(result.error->message, "");
    EXPECT_FALSE(result.response.has_value());
    EXPECT_TRUE(result.body.empty());
    EXPECT_TRUE(net.activity->waitUntilIdle(kLong));
}

TEST(CurlUrlSession, AnswerStandsHoweverItsUnwantedBodyEnds) {
    const std::string unfinished = "HTTP/1.1 403 No\r\nContent-Length: 9\r\n\r\nabc";
    const std::vector<std::pair<TlsServer::Script, std::int64_t>> cases = {
        {writingForEver(kEndlessHead, std::string(4'096, 'x')), 200},
        {writingThenClosing(unfinished), 403},
        {writingThenWaiting(unfinished), 403},
    };
    for (const auto& [script, status] : cases) {
        Net net(script);
        const UrlResult result = net.post();
        ASSERT_TRUE(result.response.has_value()) << result.error->message;
        EXPECT_EQ(result.response->statusCode, status);
        EXPECT_TRUE(result.body.empty());
    }
}

TEST(CurlUrlSession, GivesOnlyTheFinalResponsesFieldsAndJoinsRepeatedOnes) {
    Net net(answering(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: 2\r\n\r\n"
        "HTTP/1.1 200 OK\r\nx-many:  a \r\nX-MANY: b\r\nX-Empty:\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\nhi\r\n0\r\nX-Trailer: 3\r\n\r\n"));
    const UrlResult result = net.post({10});
    ASSERT_TRUE(result.response.has_value()) << result.error->message;
    EXPECT_EQ(result.response->statusCode, 200);
    std::map<std::string, std::string> fields(result.response->headers.begin(),
                                              result.response->headers.end());
    EXPECT_EQ(fields, (std::map<std::string, std::string>{
                          {"Transfer-Encoding", "chunked"}, {"X-Empty", ""}, {"X-Many", "a, b"}}));
    EXPECT_EQ(textOf(result.body), "hi");
}

TEST(CurlUrlSession, SpellsFieldsOfHttp2InCanonicalCase) {
    Net net(kOk);
    std::ofstream(net.directories.path() + "/config") << "over HTTP/2";
    const testing_support::Http2Server server(net.certificates, net.directories.path());
    ASSERT_NE(server.address(), "") << "is nghttpd (Debian package nghttp2-server) installed?";
    net.options.connectTo = server.address();
    const UrlResult result = net.send({"https://localhost/config", "GET", {}, {}}, {1'000});
    ASSERT_TRUE(result.response.has_value()) << result.error->message;
    EXPECT_EQ(result.response->statusCode, 200);
    std::map<std::string, std::string> fields(result.response->headers.begin(),
                                              result.response->headers.end());
    EXPECT_EQ(fields["Content-Length"], "11");
    EXPECT_EQ(fields.count("Last-Modified"), 1u);
    for (const auto& [name, value] : fields) EXPECT_EQ(name, canonicalHeaderName(name));
    EXPECT_EQ(textOf(result.body), "over HTTP/2");
}

TEST(CurlUrlSession, FollowsNoRedirect) {
    std::atomic<int> requests{0};
    Net net([&requests](Connection& connection) {
        while (!connection.readRequest().empty()) {
            ++requests;
            connection.write(response("307 Elsewhere", "Location: https://other.example/\r\n", ""));
        }
    });
    const UrlResult result = net.post();
    ASSERT_TRUE(result.response.has_value());
    EXPECT_EQ(result.response->statusCode, 307);
    EXPECT_EQ(*result.response->headers.find("Location"), "https://other.example/");
    EXPECT_EQ(requests, 1);
}

TEST(CurlUrlSession, SendsExactlyWhatTheRequestSays) {
    std::mutex mutex;
    std::string seen;
    Net net([&](Connection& connection) {
        for (std::string request = connection.readRequest(); !request.empty();
             request = connection.readRequest()) {
            const std::lock_guard lock(mutex);
            seen = request;
            connection.write(response("200 OK", "", ""));
        }
    });
    const std::string host = " HTTP/1.1\r\nHost: localhost\r\n";
    HeaderFields fields;
    fields.set("User-Agent", "QLSDK/(a;b;c)");
    fields.set("X-Empty", "");
    fields.set("Content-Length", "999");
    fields.set("transfer-encoding", "chunked");
    const std::string sentFields = "User-Agent: QLSDK/(a;b;c)\r\nX-Empty:\r\n";
    const std::string large(2'000'000, 'z');
    const struct {
        UrlRequest request;
        std::string expected;
    } cases[] = {
        {{"https://localhost/a?b=%20", "GET", fields, {}}, "GET /a?b=%20" + host + sentFields + "\r\n"},
        {{"https://localhost/a", "POST", fields, dataOf("xyz")},
         "POST /a" + host + sentFields + "Content-Length: 3\r\n\r\nxyz"},
        {{"https://localhost/a", "POST", {}, {}}, "POST /a" + host + "Content-Length: 0\r\n\r\n"},
        {{"https://localhost/a", "POST", {}, Data{}}, "POST /a" + host + "Content-Length: 0\r\n\r\n"},
        {{"https://localhost/a", "POST", {}, dataOf(large)},
         "POST /a" + host + "Content-Length: 2000000\r\n\r\n" + large},
        {{"https://localhost/a", "post", {}, {}}, "post /a" + host + "\r\n"},
        {{"https://localhost/a", "DELETE", {}, {}}, "DELETE /a" + host + "\r\n"},
        {{"https://localhost/a", "HEAD", {}, {}}, "HEAD /a" + host + "\r\n"},
    };
    for (const auto& [request, expected] : cases) {
        const UrlResult result = net.send(request);
        ASSERT_TRUE(result.response.has_value()) << result.error->message;
        const std::lock_guard lock(mutex);
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(net.server.connections(), 1);  // Every one of them found the connection of the one before.
}

TEST(CurlUrlSession, RefusesWhatWouldNotBeOneHttpsRequest) {
    Net net(kOk);
    HeaderFields badName;
    badName.set("X-A: b\r\nX-B", "c");
    HeaderFields noName;
    noName.set("", "c");
    const UrlRequest cases[] = {
        {"http://localhost/", "GET", {}, {}},
        {"ftp://localhost/", "GET", {}, {}},
        {"file:///etc/passwd", "GET", {}, {}},
        {"localhost", "GET", {}, {}},
        {"", "GET", {}, {}},
        {"https://", "GET", {}, {}},
        {"https://user:word@localhost/", "GET", {}, {}},
        {"https://localhost/a b", "GET", {}, {}},
        {std::string("https://localhost/\0", 19), "GET", {}, {}},
        {"https://localhost/\r\nX: y", "GET", {}, {}},
        {kUrl, "", {}, {}},
        {kUrl, "GET / HTTP/1.1\r\nX:", {}, {}},
        {kUrl, "GET", badName, {}},
        {kUrl, "GET", noName, {}},
    };
    for (const UrlRequest& request : cases) EXPECT_TRUE(net.send(request).error.has_value()) << request.url;
    EXPECT_EQ(net.server.connections(), 0);
}

TEST(CurlUrlSession, TakesTheEnvironmentsProxyUnlessTold) {
    setenv("https_proxy", "http://127.0.0.1:1", 1);
    Net told(kOk);
    EXPECT_TRUE(told.post().response.has_value());
    Net asking(kOk);
    asking.options.proxy = std::nullopt;
    EXPECT_TRUE(asking.post().error.has_value());
    EXPECT_EQ(asking.server.connections(), 0);
}

TEST(CurlUrlSession, WorksOnOneNamedThreadThatStartsWithTheFirstTask) {
    Net net(kOk);
    (void)net.session();
    EXPECT_EQ(testing_support::threadsNamed("qlsdk-http"), 0u);
    std::promise<std::pair<std::string, std::size_t>> seen;
    net.session()->dataTask({.url = kUrl, .method = "GET", .headers = {}, .body = {}}, {}, [&](UrlResult) {
        seen.set_value({testing_support::openSignals(), net.activity->count()});
    });
    // Every signal is blocked, and the task counts until its completion has returned.
    EXPECT_EQ(seen.get_future().get(), (std::pair<std::string, std::size_t>{"", 1}));
    EXPECT_TRUE(net.activity->waitUntilIdle(kLong));
    EXPECT_EQ(testing_support::threadsNamed("qlsdk-http"), 1u);
}

TEST(CurlUrlSession, CompletesEachOfManyTasksOnceOverFewConnections) {
    constexpr int kGivers = 4;
    constexpr int kEach = 50;
    Net net(kOk);
    (void)net.session();
    std::vector<std::atomic<int>> calls(kGivers * kEach);
    std::vector<std::thread> givers;
    for (int giver = 0; giver < kGivers; ++giver) {
        givers.emplace_back([&, giver] {
            for (int i = 0; i < kEach; ++i) {
                const auto index = static_cast<std::size_t>(giver * kEach + i);
                net.session()->dataTask({.url = kUrl, .method = "GET", .headers = {}, .body = {}}, {},
                                        [&calls, index](UrlResult result) {
                                            if (result.response) ++calls[index];
                                        });
            }
        });
    }
    for (std::thread& giver : givers) giver.join();
    ASSERT_TRUE(net.activity->waitUntilIdle(kLong));
    for (const auto& count : calls) EXPECT_EQ(count, 1);
    EXPECT_LE(net.server.connections(), 4);
}

TEST(CurlUrlSession, ARefusalEndsWhatIsOnTheWireAndWhatWaits) {
    std::promise<void> stalled;
    std::atomic<bool> isFirst{true};
    Net net([&](Connection& connection) {
        if (isFirst.exchange(false)) stalled.set_value();
        connection.waitForPeer();
    });
    constexpr int kTasks = 7;
    std::atomic<int> errors{0};
    for (int i = 0; i < kTasks; ++i) {
        net.session()->dataTask({.url = kUrl, .method = "POST", .headers = {}, .body = dataOf("payload")}, {},
                                [&errors](const UrlResult& result) { errors += result.error ? 1 : 0; });
    }
    stalled.get_future().wait();
    std::promise<int> errorsBeforeDone;
    net.session()->refuseTasks([&] { errorsBeforeDone.set_value(errors); });
    EXPECT_EQ(errorsBeforeDone.get_future().get(), kTasks);
    ASSERT_TRUE(net.activity->waitUntilIdle(kLong));
}

TEST(CurlUrlSession, SendsTheHostNoPipeSignal) {
    static std::atomic<int> signals{0};
    struct sigaction action {};
    action.sa_handler = [](int) { ++signals; };
    sigaction(SIGPIPE, &action, nullptr);
    Net net([](Connection& connection) { connection.resetOnClose(); });
    const Data large(8'000'000, 'z');
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(
            net.send({.url = kUrl, .method = "POST", .headers = {}, .body = large}).error.has_value());
    }
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(testing_support::pendingProcessSignals(), 0u);
}

TEST(CurlUrlSession, WorksInChildAndLeavesParentsTasksToTheParent) {
    std::promise<void> held;
    Net net([&held](Connection& connection) {
        for (std::string request = connection.readRequest(); !request.empty();
             request = connection.readRequest()) {
            if (request.starts_with("GET /held")) {
                held.set_value();
                connection.waitForPeer();
            }
            if (!connection.write(response("200 OK", "", ""))) return;
        }
    });
    ASSERT_TRUE(net.post().response.has_value());
    const pid_t parent = getpid();
    std::atomic<bool> calledInChild{false};
    net.session()->dataTask({.url = "https://localhost/held", .method = "GET", .headers = {}, .body = {}}, {},
                            [&](UrlResult) { calledInChild = getpid() != parent; });
    held.get_future().wait();  // The server is the fork's as well, and nothing keeps it out of its libraries.
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);  // A child that hangs dies of it and fails the test.
        const bool answered = net.post().response.has_value();
        _exit(answered && net.activity->waitUntilIdle(kLong) && !calledInChild ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
}

}  // namespace qlsdk::platform
