// Every platform call of a whole run fails in turn: each run must still end
// with the status of the step that failed (or, where a failure is ignored by
// design, the run's own), put nothing but received bytes in the file and
// nothing but the send sequence on the line.
#include "scripted/scriptedRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <map>

namespace {

using scripted::Bytes;
using scripted::bytesOf;
using scripted::Call;
using scripted::callsOf;
using scripted::Failure;
using scripted::ProgramRun;
using scripted::Script;
using scripted::Service;

const Call* failedCall(const ProgramRun& run) {
    for (const Call& call : run.calls)
        if (call.failed) return &call;
    return nullptr;
}

// The status a failure of this call must end the run with.
int statusFor(const Call& failed, const ProgramRun& run, int undisturbed) {
    switch (failed.service) {
    case Service::CreateFileA: return failed.creation == OPEN_EXISTING ? 102 : 108;
    case Service::GetCommState: return 105;
    case Service::SetCommState: return 106;
    case Service::SetCommTimeouts: return 107;
    case Service::ReadFile: return 104;
    case Service::WriteFile: return failed.handle == run.port ? 103 : 108;
    default: return undisturbed;  // purge, line levels and closing: ignored
    }
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// What came in after the start marker; nothing when it never came.
Bytes afterMarker(const Bytes& received, const Bytes& marker) {
    const auto found = std::search(received.begin(), received.end(), marker.begin(), marker.end());
    if (found == received.end()) return {};
    return {found + static_cast<std::ptrdiff_t>(marker.size()), received.end()};
}

void checkRun(const ProgramRun& run, const ProgramRun& undisturbed, int status) {
    const Bytes sent = bytesOf("AT\r");
    EXPECT_EQ(run.code, status);
    EXPECT_TRUE((run.code >= 1 && run.code <= 3) || (run.code >= 101 && run.code <= 108)) << run.code;
    EXPECT_TRUE(isPrefix(run.toFile, afterMarker(run.received, bytesOf("\r\n"))));
    EXPECT_TRUE(isPrefix(run.toPort, sent));
    for (const Call* write : callsOf(run, Service::WriteFile)) EXPECT_LE(write->bytes.size(), 1u);

    // The port is closed before the file, each at most once, the file always.
    const auto closes = callsOf(run, Service::CloseHandle);
    std::vector<HANDLE> closed;
    for (const Call* close : closes) closed.push_back(close->handle);
    if (run.file != nullptr) {
        EXPECT_EQ(std::count(closed.begin(), closed.end(), run.file), 1);
    }
    if (run.port != nullptr) {
        EXPECT_LE(std::count(closed.begin(), closed.end(), run.port), 1);
    }
    EXPECT_LE(closed.size(), 2u);
    if (closed.size() == 2) {
        EXPECT_EQ(closed[0], run.port);
    }

    const auto boxes = callsOf(run, Service::MessageBoxA);
    if (run.code > 100) {
        // Ends at once: a box, the handles closed, and nothing else.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->text.rfind("#" + std::to_string(run.code) + " - ", 0), 0u) << boxes[0]->text;
        // A person is also told what the system said, once.
        EXPECT_EQ(run.notes, std::vector<std::string>{"(last failure)"});
        const Call* failed = failedCall(run);
        ASSERT_NE(failed, nullptr);
        for (const Call* call = failed + 1; call != run.calls.data() + run.calls.size(); ++call)
            EXPECT_TRUE(call->service == Service::MessageBoxA || call->service == Service::CloseHandle)
                << scripted::nameOf(call->service) << " after the failure";
        EXPECT_TRUE(callsOf(run, Service::EscapeCommFunction).empty());
    } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(run.notes.empty());
        EXPECT_EQ(run.toFile, undisturbed.toFile);
        EXPECT_EQ(run.toPort, undisturbed.toPort);
        EXPECT_EQ(callsOf(run, Service::EscapeCommFunction).size(), 2u);
    }
}

TEST(Anomaly, EveryCallFailingInTurn) {
    const std::string words = "PORT=COM3 FILE=capture.bin SEND=41540D START=0D0A END=4F4B RUNTIME=300";
    Script script;
    // Noise before the purge, then the echo and the answer.
    script.device = scripted::arriving(60, 1, bytesOf("AT\r\r\n12OK\r\n"));
    script.device.insert(script.device.begin(), scripted::Arrival{0, 0x55});
    const ProgramRun undisturbed = scripted::runProgram(words, script);
    ASSERT_EQ(undisturbed.code, 2);
    ASSERT_EQ(undisturbed.toFile, bytesOf("12OK"));
    ASSERT_EQ(undisturbed.toPort, bytesOf("AT\r"));
    checkRun(undisturbed, undisturbed, 2);

    int runs = 0;
    std::map<int, int> statuses;
    std::map<std::string, int> failedServices;
    for (int k = 1;; ++k) {
        for (const Failure form : {Failure::ReturnsFalse, Failure::WritesNothing}) {
            script.failingCall = k;
            script.failure = form;
            const ProgramRun run = scripted::runProgram(words, script);
            const Call* failed = failedCall(run);
            if (failed == nullptr) {
                ASSERT_EQ(form, Failure::ReturnsFalse);
                ASSERT_LT(run.failableCalls, k);
                ASSERT_GT(runs, 0);
                std::string seen;
                for (const auto& status : statuses)
                    seen += " " + std::to_string(status.first) + ":" + std::to_string(status.second);
                std::string services;
                for (const auto& service : failedServices)
                    services += " " + service.first + ":" + std::to_string(service.second);
                std::printf("anomaly run: %d runs; calls failed in turn:%s; statuses (runs):%s\n", runs,
                            services.c_str(), seen.c_str());
                return;
            }
            if (form == Failure::WritesNothing && failed->service != Service::WriteFile) continue;
            SCOPED_TRACE(testing::Message() << "call " << k << ": " << scripted::nameOf(failed->service)
                                            << (form == Failure::WritesNothing ? " writing nothing" : " failing"));
            ++runs;
            if (form == Failure::ReturnsFalse) ++failedServices[scripted::nameOf(failed->service)];
            ++statuses[run.code];
            checkRun(run, undisturbed, statusFor(*failed, run, undisturbed.code));
        }
    }
}

}  // namespace
