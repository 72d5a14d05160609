/*
 * Merges two sources of stations into one published list. Bonjour results and loopback probe
 * passes each replace their own map keyed by sid, and merge() then rebuilds streams_ from both.
 * Callbacks arriving on other queues are posted to the main thread before they touch members; a
 * browse generation, a loop object made by each start and the weak life_ token let late posts be
 * dropped. start() begins both sources, stop() ends them and keeps the rows, and find() polls the
 * published list, starting an idle browser just for the search.
 */
#include "KorvalinStream/VXStreamBrowser.h"

#include "KorvalinStream/LoopbackProbe.h"
#include "KorvalinStream/UnicodeText.h"
#include "KorvalinStream/VXStream.h"
#include "KorvalinStream/VXStreamTXT.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"

#include <algorithm>
#include <ranges>
#include <tuple>

namespace kr {

namespace {

using namespace std::chrono_literals;

constexpr auto checkInterval = 100ms;

// The queue and network every probe of the process shares: the connects are
// asynchronous, so one thread serves a whole pass. Made on first use and kept
// for the life of the process, as probes outlive their callers until their
// timers fire.
struct ProbeNetwork {
    // Has to be declared before network, which is constructed from it.
    SerialQueue queue{"kr.stream.probe"};
    AsioTCPNetwork network{queue};
};

ProbeNetwork& probeNetwork() {
    static auto* shared = new ProbeNetwork;
    return *shared;
}

VXStreamBrowser::Found row(VXStream::Info info, NetworkEndpoint endpoint) {
    // Taken first, because the return below moves info away before it reaches the label.
    auto label = info.label();
    return {std::move(info), std::move(endpoint), std::chrono::system_clock::now(),
            std::move(label)};
}

// Rows of one Bonjour result set by sid; a later result replaces an earlier one.
std::map<std::string, VXStreamBrowser::Found>
bonjourRows(const std::vector<BonjourBrowser::Result>& results) {
    std::map<std::string, VXStreamBrowser::Found> rows;
    for (const auto& result : results) {
        // A result whose TXT record gives no info is left out, without failing the others.
        auto info = VXStream::infoFromTXT(result.txt, result.name, false);
        if (!info) continue;
        // Copied beforehand: the order in which arguments are evaluated is unspecified, so the sid
        // could otherwise be read from a moved-from info.
        auto sid = info->sid;
        rows.insert_or_assign(std::move(sid), row(std::move(*info), {result.service}));
    }
    return rows;
}

// None for any other kind, which leaves the published state as it is.
std::optional<VXStreamBrowser::BrowseState> browseState(const BonjourBrowser::State& state) {
    using Case = BonjourBrowser::State::Case;
    switch (state.kind) {
    case Case::browsing:
        return VXStreamBrowser::BrowseState::browsing();
    case Case::refused:
        return VXStreamBrowser::BrowseState::denied();
    case Case::failed:
        return VXStreamBrowser::BrowseState::failed(state.error);
    }
    return std::nullopt;
}

} // namespace

VXStreamBrowser::VXStreamBrowser(std::set<std::string> excludeSIDs, bool peerToPeer,
                                 std::shared_ptr<Bonjour> bonjour, Ports loopbackPorts,
                                 VXStream::Sub me, ProbePass probePass)
    : excludeSIDs_(std::move(excludeSIDs)), peerToPeer_(peerToPeer), me_(std::move(me)),
      ports_(std::move(loopbackPorts)), bonjour_(std::move(bonjour)),
      probePass_(std::move(probePass)) {
}

VXStreamBrowser::~VXStreamBrowser() {
    stop();
}

void VXStreamBrowser::start() {
    // probeTask_ marks the browser as started, with or without Bonjour; stop() resets it.
    if (probeTask_) return;
    state_ = BrowseState::browsing();
    if (bonjour_) startBonjour();
    probeTask_ = std::make_shared<ProbeLoop>();
    runPass(probeTask_);
}

void VXStreamBrowser::stop() {
    if (browser_) browser_->cancel();
    browser_.reset();
    // Hand-overs already queued for the main thread carry the old number and are dropped when they
    // run.
    ++browseGen_;
    if (probeTask_) {
        // The flag drops the result of a pass still in flight; cancelling the sleep covers the
        // other moment, when the next pass is only scheduled.
        probeTask_->cancelled = true;
        probeTask_->sleep.cancel();
    }
    probeTask_.reset();
    state_ = BrowseState::idle();
}

void VXStreamBrowser::startBonjour() {
    if (browser_) browser_->cancel();
    const uint64_t gen = ++browseGen_;
    browser_ = bonjour_->browse(std::string(VXStream::serviceType), peerToPeer_);
    // On the Bonjour queue: compute, then hand over to the main thread.
    // A hand-over still in flight after stop() or a new browse is dropped.
    auto handOver = [this, weak = std::weak_ptr<int>(life_), gen](std::function<void()> apply) {
        // The life_ token is tested first because the other two conditions read members, which are
        // gone once the browser is destroyed.
        MainQueue::main().post([this, weak, gen, apply = std::move(apply)] {
            if (weak.lock() && gen == browseGen_ && browser_) apply();
        });
    };
    browser_->setStateHandler([this, handOver](const BonjourBrowser::State& state) {
        if (auto next = browseState(state)) handOver([this, next] { state_ = *next; });
    });
    browser_->setResultsHandler(
        [this, handOver](const std::vector<BonjourBrowser::Result>& results) {
            handOver([this, rows = bonjourRows(results)] {
                // The whole set is replaced, so a station missing from the newest results
                // disappears here.
                bonjourRows_ = rows;
                merge();
            });
        });
}

// Runs one pass and schedules the next only after its rows are applied, so the passes of a loop
// never overlap and passInterval is the pause between them, not the period. The loop is captured
// by pointer: after a stop() and a new start(), an old pass still sees its own cancelled flag and
// cannot continue beside the new loop.
void VXStreamBrowser::runPass(const std::shared_ptr<ProbeLoop>& loop) {
    if (loop->cancelled) return;
    auto probing = me_;
    // Set on a copy, so that me() keeps the caller's value.
    probing.probe = true;
    probePass_(ports_, probing, [this, weak = std::weak_ptr<int>(life_), loop](Rows rows) {
        MainQueue::main().post([this, weak, loop, rows = std::move(rows)] {
            if (!weak.lock() || loop->cancelled) return;
            applyLoopback(rows);
            loop->sleep = MainQueue::main().postAfter(passInterval, [this, weak, loop] {
                if (weak.lock()) runPass(loop);
            });
        });
    });
}

void VXStreamBrowser::applyLoopback(const Rows& rows) {
    // When two ports answer with one sid the first row stays, which with probeAll is the one that
    // finished first. Stations that did not answer this pass drop out.
    std::map<std::string, Found> bySID;
    for (const auto& found : rows)
        bySID.try_emplace(found.info.sid, found);
    loopbackRows_ = std::move(bySID);
    merge();
}

void VXStreamBrowser::merge() {
    // Works on a copy: the rows are moved out and relabelled below, while both source maps must
    // stay whole for the next merge. A loopback row replaces a Bonjour row of the same sid.
    auto all = bonjourRows_;
    for (const auto& [sid, found] : loopbackRows_)
        all.insert_or_assign(sid, found);

    Rows rows;
    std::map<std::string, int> perLabel;
    for (auto& [sid, found] : all) {
        if (excludeSIDs_.get().contains(sid)) continue;
        found.label = found.info.label();
        ++perLabel[found.label];
        rows.push_back(std::move(found));
    }
    // Runs after the counting loop, since a row cannot tell that its label is shared until all are
    // counted. Two rows labelled "A" with sids 1f2e3d4c and 9abc0000 become "A · 1F2" and "A ·
    // 9AB".
    for (auto& found : rows)
        if (perLabel[found.label] > 1)
            found.label += " \u00b7 " +
                           UnicodeText::uppercased(UnicodeText::firstCharacters(found.info.sid, 3));

    // Code-point order of composed text: UTF-8 bytes compare in that order.
    auto key = [](const Found& found) {
        // false sorts before true, so the negation puts this device's stations first.
        return std::tuple(!found.info.isThisDevice, UnicodeText::composed(found.info.appName),
                          UnicodeText::composed(found.info.device));
    };
    // Keys are computed once for each row rather than at every comparison of the sort.
    std::vector<std::pair<decltype(key(rows.front())), Found>> keyed;
    keyed.reserve(rows.size());
    for (auto& found : rows)
        keyed.emplace_back(key(found), std::move(found));
    // Rows with equal keys stay in sid order, as they came from the map, so they do not swap
    // places between merges.
    std::ranges::stable_sort(keyed, {}, [](const auto& entry) { return entry.first; });
    Rows sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed)
        sorted.push_back(std::move(entry.second));
    streams_ = std::move(sorted);
}

void VXStreamBrowser::find(const std::string& sid, double timeout,
                           std::function<void(std::optional<Found>)> done) {
    // Only a search that started the browser stops it again; one that found it running leaves it
    // running.
    const bool startedHere = state_.get().kind == BrowseState::Case::idle;
    if (startedHere) start();
    // The cap of 1e9 seconds is 1e18 nanoseconds, which still fits in 64 bits. Zero, negative and
    // NaN timeouts all become a single look.
    const auto remaining = timeout > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::duration<double>(std::min(timeout, 1e9)))
                                       : std::chrono::nanoseconds{0};
    check(sid, remaining, startedHere, std::move(done));
}

// Looks, then reschedules itself with what is left of the time. A timeout of 250 ms looks at 0,
// 100, 200 and 250 ms, the last wait being cut to 50 ms.
void VXStreamBrowser::check(const std::string& sid, std::chrono::nanoseconds remaining,
                            bool startedHere, std::function<void(std::optional<Found>)> done) {
    auto match = firstWithSID(sid);
    if (match || remaining <= std::chrono::nanoseconds{0}) {
        if (startedHere) stop();
        return done(std::move(match));
    }
    const auto wait = std::min<std::chrono::nanoseconds>(checkInterval, remaining);
    MainQueue::main().postAfter(wait, [this, weak = std::weak_ptr<int>(life_), sid, remaining, wait,
                                       startedHere, done = std::move(done)] {
        // The browser was destroyed during the wait; the caller still gets its answer.
        if (!weak.lock()) return done(std::nullopt);
        check(sid, remaining - wait, startedHere, done);
    });
}

std::optional<VXStreamBrowser::Found> VXStreamBrowser::firstWithSID(const std::string& sid) const {
    const auto& rows = streams_.get();
    auto found = std::ranges::find_if(rows, [&](const Found& f) { return f.info.sid == sid; });
    if (found == rows.end()) return std::nullopt;
    return *found;
}

void VXStreamBrowser::probe(uint16_t port, double timeout, const VXStream::Sub& me,
                            std::function<void(std::optional<VXStream::Info>)> done) {
    auto& shared = probeNetwork();
    // Posted rather than called directly, so that done never runs inside probe().
    if (port == 0) return shared.queue.post([done = std::move(done)] { done(std::nullopt); });
    std::make_shared<LoopbackProbe>(port, timeout, me, shared.network, shared.queue)
        ->run(std::move(done));
}

void VXStreamBrowser::probeAll(const Ports& ports, const VXStream::Sub& me,
                               std::function<void(Rows)> done) {
    // Shared by the callbacks of one pass. The count and the rows have no lock, so each callback
    // has to run on the serial probe queue.
    struct Pass {
        size_t remaining;
        Rows rows;
        std::function<void(Rows)> done;
        void finished() {
            if (--remaining == 0) done(std::move(rows));
        }
    };
    auto pass = std::make_shared<Pass>(ports.size() + 1, Rows{}, std::move(done));
    for (const auto& [_, port] : ports)
        probe(port, probeTimeout, me, [pass, port](std::optional<VXStream::Info> info) {
            if (info)
                pass->rows.push_back(
                    row(std::move(*info), NetworkEndpoint::hostPort("127.0.0.1", port)));
            pass->finished();
        });
    // The extra count keeps a pass of no ports (or of fast refusals) from
    // finishing before every probe was made.
    probeNetwork().queue.post([pass] { pass->finished(); });
}

} // namespace kr
