#include "devsim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace devsim {

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not a hexadecimal digit: " + std::string(1, c));
}

Bytes hexBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits: " + hex);
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
    return bytes;
}

std::int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

PtyDevice::PtyDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ == -1 || grantpt(master_) == -1 || unlockpt(master_) == -1)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ptsname(master_);
    // Opening and closing the other side once makes the master report a
    // hang-up, and so a read error, whenever the program has it closed.
    const int other = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (other != -1) close(other);
    // Every opening of the other side is an event, however short it was.
    openings_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openings_ == -1 || inotify_add_watch(openings_, path_.c_str(), IN_OPEN) == -1)
        throw std::runtime_error("cannot watch " + path_);
}

PtyDevice::~PtyDevice() {
    if (master_ != -1) close(master_);
    if (openings_ != -1) close(openings_);
}

static bool endsWith(const Bytes& bytes, const Bytes& tail) {
    return !tail.empty() && bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

namespace {
// What the device still has to send, and when.
struct Outgoing {
    Bytes queued;  // replies, sent as fast as the line takes them
    std::size_t queuedSent = 0;
    bool streaming = false;
    bool streamDone = false;
    std::int64_t streamStartUs = 0;
    std::uint64_t streamSent = 0;   // bytes of the stream sent, repeats included
    std::int64_t quietSinceUs = 0;  // when the device last finished sending its script
};
}  // namespace

// How many stream bytes may have gone out by `nowUs`.
static std::uint64_t streamAllowance(const Script& script, const Outgoing& out, std::int64_t nowUs) {
    const std::int64_t elapsedUs = nowUs - out.streamStartUs;
    if (elapsedUs < 0) return 0;
    std::uint64_t allowed =
        script.streamRate > 0
            ? static_cast<std::uint64_t>(elapsedUs) * static_cast<std::uint64_t>(script.streamRate) / 1000000u + 1
            : UINT64_MAX;
    if (script.burstBytes > 0) {
        // Bursts of burstBytes at full speed, each followed by a pause.
        const std::uint64_t period = static_cast<std::uint64_t>(script.burstPauseMs) * 1000u;
        const std::uint64_t bursts = period == 0 ? UINT64_MAX : static_cast<std::uint64_t>(elapsedUs) / period + 1;
        const std::uint64_t byBursts = bursts > UINT64_MAX / static_cast<std::uint64_t>(script.burstBytes)
                                           ? UINT64_MAX
                                           : bursts * static_cast<std::uint64_t>(script.burstBytes);
        if (byBursts < allowed) allowed = byBursts;
    }
    if (!script.repeatStream && allowed > script.stream.size()) allowed = script.stream.size();
    return allowed;
}

// Writes what is due; false when the line is full for now.
static bool writeSome(int master, const std::uint8_t* bytes, std::size_t count, std::size_t& written,
                      Session& session) {
    const ssize_t n = write(master, bytes, count);
    if (n <= 0) return false;
    written = static_cast<std::size_t>(n);
    session.sent.insert(session.sent.end(), bytes, bytes + n);
    session.lastSentUs = monotonicMicros();
    return true;
}

static void sendDue(int master, const Script& script, Outgoing& out, Session& session, std::int64_t nowUs) {
    while (out.queuedSent < out.queued.size()) {
        std::size_t written = 0;
        if (!writeSome(master, out.queued.data() + out.queuedSent, out.queued.size() - out.queuedSent, written,
                       session))
            return;
        out.queuedSent += written;
        if (out.queuedSent == out.queued.size()) out.quietSinceUs = nowUs;
    }
    if (!out.streaming || out.streamDone || script.stream.empty()) return;
    const std::uint64_t allowed = streamAllowance(script, out, nowUs);
    while (out.streamSent < allowed) {
        const std::size_t offset = static_cast<std::size_t>(out.streamSent % script.stream.size());
        const std::uint64_t wanted = allowed - out.streamSent;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, script.stream.size() - offset));
        std::size_t written = 0;
        if (!writeSome(master, script.stream.data() + offset, count, written, session)) return;
        out.streamSent += written;
    }
    if (!script.repeatStream && out.streamSent >= script.stream.size()) {
        out.streamDone = true;
        out.quietSinceUs = nowUs;
    }
}

static void startStream(Outgoing& out, const Script& script, std::int64_t nowUs) {
    out.streaming = true;
    out.streamStartUs = nowUs + std::int64_t{script.streamDelayMs} * 1000;
}

// Takes in what the program sent; false once the program closed the port.
static bool receive(int master, const Script& script, Outgoing& out, Session& session, std::int64_t nowUs) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            if (session.firstReceivedUs == 0) session.firstReceivedUs = nowUs;
            for (ssize_t i = 0; i < n; ++i) {
                session.received.push_back(buffer[i]);
                for (const Reply& reply : script.replies)
                    if (endsWith(session.received, reply.when))
                        out.queued.insert(out.queued.end(), reply.answer.begin(), reply.answer.end());
                if (!out.streaming && endsWith(session.received, script.streamTrigger)) startStream(out, script, nowUs);
            }
            continue;
        }
        if (n == -1 && errno == EAGAIN) return true;
        if (n == -1 && errno == EINTR) continue;
        return false;  // EIO: the program closed its side
    }
}

// Waits for the next opening of the other side; false when `stop` came first.
static bool waitForOpening(int openings, const std::atomic<bool>& stop) {
    while (!stop) {
        inotify_event event{};
        if (read(openings, &event, sizeof event) > 0) return true;
        pollfd p{openings, POLLIN, 0};
        poll(&p, 1, 5);
    }
    return false;
}

Session PtyDevice::play(const Script& script, const std::atomic<bool>& stop) {
    Session session;
    if (!waitForOpening(openings_, stop)) return session;
    session.portOpened = true;
    session.openedAtUs = monotonicMicros();
    Outgoing out;
    out.quietSinceUs = session.openedAtUs;
    if (script.streamTrigger.empty() && !script.stream.empty()) startStream(out, script, session.openedAtUs);
    while (!stop) {
        const std::int64_t nowUs = monotonicMicros();
        if (!receive(master_, script, out, session, nowUs)) {
            session.closedAtUs = nowUs;
            break;
        }
        const std::size_t sentBefore = session.sent.size();
        sendDue(master_, script, out, session, nowUs);
        const bool streamPending = out.streaming && !out.streamDone;
        const bool quiet = !streamPending && out.queuedSent == out.queued.size();
        if (script.closeAfterMs >= 0 && quiet && nowUs - out.quietSinceUs >= std::int64_t{script.closeAfterMs} * 1000) {
            close(master_);
            master_ = -1;
            session.deviceVanished = true;
            break;
        }
        if (session.sent.size() != sentBefore) continue;
        // Nothing could be sent: wait briefly for the program or the pacing,
        // without spinning a core.
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, streamPending || !quiet ? 0 : 1);
        if (p.revents == 0 && (streamPending || !quiet)) usleep(100);
    }
    return session;
}

}  // namespace devsim
