// The diagnostics page in a real browser: headless Chromium loads it from a
// running server and its DOM is read back.
#include "Diag/DiagRig.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace kr {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

std::optional<std::string> browserOnPath() {
    for (const char* name : {"chromium", "chromium-browser"})
        if (test::programOnPath(name)) return name;
    return std::nullopt;
}

// Headless Chromium driven over its DevTools pipe (descriptors 3 and 4,
// messages ended by a NUL byte): it opens one page and evaluates script there.
class HeadlessBrowser {
public:
    // When a pipe cannot be made, pid_ and both descriptors stay at -1; the first write then fails
    // and open() returns false, so the constructor needs no error path of its own.
    HeadlessBrowser(const std::string& program, const std::filesystem::path& folder) {
        int toBrowser[2], fromBrowser[2];
        // Close-on-exec keeps the test's own pipe ends out of the browser. The copies that dup2
        // puts on 3 and 4 do not carry the flag, so they survive the exec.
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        // Both strings are built before the fork because the test process already runs other
        // threads, and a child forked from such a process must not rely on the heap.
        const auto log = (folder / "browser.log").string();
        const auto profile = "--user-data-dir=" + (folder / "profile").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Out of the way first: a pipe end may already sit on 3 or 4.
            const int reads = ::fcntl(toBrowser[0], F_DUPFD, 10);
            const int writes = ::fcntl(fromBrowser[1], F_DUPFD, 10);
            ::dup2(reads, 3);
            ::dup2(writes, 4);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execlp(program.c_str(), program.c_str(), "--headless", "--no-sandbox",
                     "--disable-gpu", "--no-first-run", "--remote-debugging-pipe", profile.c_str(),
                     "about:blank", nullptr);
            ::_exit(127);
        }
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // The child's ends are closed in this process, so the browser's exit arrives as end of
        // file on from_ and call() can give up at once.
        to_ = toBrowser[1];
        from_ = fromBrowser[0];
        logFile_ = log;
    }
    ~HeadlessBrowser() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Opens the page in a new tab; false when the browser does not answer.
    bool open(const std::string& url) {
        // Two steps: the browser creates the tab, then attaching to it yields a session id. With
        // "flatten" that id travels as a top-level field of each message, which is how call()
        // addresses the tab; a call without it goes to the browser itself.
        const auto target = call("Target.createTarget", {{"url", url}});
        if (!target) return false;
        const auto attached =
            call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
        if (!attached) return false;
        session_ = (*attached)["sessionId"];
        return true;
    }
    // The page's DOM as HTML text.
    std::string dom() {
        const auto result =
            call("Runtime.evaluate",
                 {{"expression", "document.documentElement.outerHTML"}, {"returnByValue", true}},
                 session_);
        // A page still loading may give no value yet.
        const nlohmann::json::json_pointer value("/result/value");
        // call() has already removed the reply's outer "result", so this path leads into the
        // object that Runtime.evaluate returned.
        return result && result->contains(value) && (*result)[value].is_string()
                   ? (*result)[value].get<std::string>()
                   : "";
    }
    // The DOM once it holds the text; the last one read if it never does.
    std::string domWith(const std::string& text) {
        // Each try replaces this snapshot, so after a timeout the caller's matchers still show
        // what the page held last.
        std::string last;
        test::eventually([&] { return (last = dom()).find(text) != std::string::npos; });
        return last;
    }
    std::string log() const { return test::readFile(logFile_); }

private:
    // Sends one command and waits for the reply with the same id, discarding whatever else arrives
    // meanwhile. Gives nullopt on a failed write, an error reply, end of file or when kHangLimit
    // has passed.
    std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params,
                                       const std::string& session = "") {
        nlohmann::json message{{"id", ++lastId_}, {"method", method}, {"params", params}};
        if (!session.empty()) message["sessionId"] = session;
        // The terminator is appended as a one-character string, since the literal "\0" would count
        // as empty and add nothing.
        const auto text = message.dump() + std::string(1, '\0');
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + test::kHangLimit;
        while (std::chrono::steady_clock::now() < until) {
            // Buffered bytes are searched before polling, because one read may have brought
            // several messages; polling first could wait for data that is already here.
            const auto end = buffer_.find('\0');
            if (end != std::string::npos) {
                auto reply = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                if (reply.value("id", -1) == lastId_) {
                    // A refused command is answered with an "error" member in place of "result".
                    if (!reply.contains("result")) return std::nullopt;
                    return reply["result"];
                }
                continue; // an event
            }
            pollfd waiting{from_, POLLIN, 0};
            // The 200 ms limit brings a silent browser back to the deadline check above.
            if (::poll(&waiting, 1, 200) <= 0) continue; // only paces the wait
            char chunk[65536];
            const ssize_t got = ::read(from_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
        return std::nullopt;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int lastId_ = 0;
    // Bytes read but not yet parsed. It outlives a single call, as a read may end in the middle of
    // the next message.
    std::string buffer_;
    std::string session_;
    std::filesystem::path logFile_;
};

TEST(DiagPageBrowser, DrawsTheStreamedStateLiveAndThenDisconnected) {
    const auto program = browserOnPath();
    if (!program) GTEST_SKIP() << "no chromium on PATH";
    test::MainPump pump;
    auto state = std::make_shared<LooperState>();
    pump.run([&] { test::fillTwoTracks(*state); });
    const uint16_t port = test::freePort();
    DiagServer server(port, state);
    testing::internal::CaptureStdout();
    server.start();
    testing::internal::GetCapturedStdout();

    // Declared before the browser and therefore destroyed after it, so the browser process is
    // killed and reaped before its profile folder goes away.
    test::TempDir folder;
    HeadlessBrowser browser(*program, folder.path());
    if (!browser.open("http://127.0.0.1:" + std::to_string(port) + "/")) {
        // A browser that cannot run here says nothing about the page, so the test prints the log
        // and skips instead of failing.
        std::printf("the browser could not start:\n%s\n", browser.log().c_str());
        GTEST_SKIP() << "the browser could not start";
    }
    // The tape length, 5760000 frames / 48000 = 120 s, serves as the sign that a state has been
    // drawn. All the checks up to the next pump.run read this one snapshot.
    const auto live = browser.domWith(">120.00s<");
    EXPECT_THAT(live, HasSubstr("<title>Korvalin Diag</title>"));
    EXPECT_THAT(live, HasSubstr("KORVALIN DIAG"));
    EXPECT_THAT(live, HasSubstr(R"(<span id="conn" class="live">live</span>)"));
    EXPECT_THAT(live, HasSubstr(">PLAY<"));
    EXPECT_THAT(live, HasSubstr(">REC<"));
    EXPECT_THAT(live, HasSubstr(">LOOP<"));
    EXPECT_THAT(live, HasSubstr(">REV<"));
    EXPECT_THAT(live, HasSubstr(">2x<"));
    // Frames over the sample rate: the head is 96000 / 48000 = 2 s, and the loop runs from 48000
    // to 144000, which is 1 s to 3 s. Four beats in those 2 s make 120 bpm.
    EXPECT_THAT(live, HasSubstr(">2.00s<"));         // head
    EXPECT_THAT(live, HasSubstr(">1.00s → 3.00s<")); // loop
    EXPECT_THAT(live, HasSubstr(">120.0 · 1b 4q<")); // bpm
    // Half matches the head's place within the loop: (96000 - 48000) / (144000 - 48000).
    EXPECT_THAT(live, HasSubstr(R"(id="barFill" style="width: 50%;")"));
    EXPECT_THAT(live, HasSubstr(">0.500<")); // In L
    // Labels count tracks from 1 and show the side as a letter: index 0 on side 0 is T1A, index 1
    // on side 1 is T2B.
    EXPECT_THAT(live, HasSubstr(">T1A<"));
    EXPECT_THAT(live, HasSubstr(">T2B ● (muted)<"));
    EXPECT_THAT(live, HasSubstr(">vol 0.50 · L 0.250 / R 0.125<"));
    EXPECT_THAT(live, HasSubstr(">vol 0.75 · L 0.000 / R 1.000<"));
    EXPECT_THAT(live, HasSubstr(">→ 10.0.0.7:9001<"));
    EXPECT_THAT(live, HasSubstr(">persistent<"));
    EXPECT_THAT(live, HasSubstr(">120.00s<")); // tape length
    EXPECT_THAT(live, Not(HasSubstr(">no tracks<")));

    pump.run([&] { state->trackCount = 0; });
    const auto empty = browser.domWith(">no tracks<");
    EXPECT_THAT(empty, HasSubstr(">no tracks<"));
    EXPECT_THAT(empty, Not(HasSubstr(">T1A<")));

    server.stop();
    const auto stopped = browser.domWith(">disconnected<");
    EXPECT_THAT(stopped, HasSubstr(R"(<span id="conn" class="error">disconnected</span>)"));
    EXPECT_THAT(stopped, HasSubstr(">120.0 · 1b 4q<")); // the last drawn values stay
}

} // namespace
} // namespace kr
