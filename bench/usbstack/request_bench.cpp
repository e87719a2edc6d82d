// SPDX-License-Identifier: GPL-3.0-or-later
// Round trip of each request of the switch, and the wall time of one PLW command, on the real
// kernel USB stack with the switch emulated on a dummy bus. Runs inside the test VM: see
// bench/usbstack/run.sh. Each figure comes with the control transfers it takes, counted by
// usbmon: all of them (the bus scans of Open included) and those that reach the switch.
#include "devlib/switch_connection.h"
#include "tests/support/emulated_switch.h"
#include "tests/support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace pellora {

namespace {

const std::string Serial = "KV000001";

// Counts the control transfers submitted on every bus while it is alive, and those of them
// that went to a device rather than a root hub (device 1 of its bus). usbmon buffers only a
// few hundred events, so it watches single operations, never a timing loop.
class ControlTransferCounter {
public:
    ControlTransferCounter() : Fd(open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY | O_NONBLOCK)) {
        if (Fd < 0)
            throw std::runtime_error("usbmon is not available");
    }
    ~ControlTransferCounter() { close(Fd); }

    struct Counts {
        unsigned All = 0, ToDevices = 0;
    };

    Counts Read() {
        std::string text;
        char buffer[8192];
        for (ssize_t size; (size = read(Fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size);
        // A line: tag, timestamp, event (S submit, C complete, E error), then "Ci:bus:dev:ep"
        // or "Co:bus:dev:ep" for control transfers.
        Counts counts;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string tag, time, event, address;
            fields >> tag >> time >> event >> address;
            if (event != "S" || address.compare(0, 1, "C") != 0)
                continue;
            ++counts.All;
            counts.ToDevices += address.compare(address.find(':', 3), 5, ":001:") != 0;
        }
        return counts;
    }

private:
    int Fd;
};

void Measure(benchmark::State& state, const std::function<void()>& operation) {
    ControlTransferCounter::Counts transfers;
    {
        ControlTransferCounter counter;
        operation();
        transfers = counter.Read();
    }
    for (auto _ : state)
        operation();
    state.counters["transfers"] = transfers.All;
    state.counters["to_switch"] = transfers.ToDevices;
}

// One request on an open connection, opened for this benchmark alone: opening anew (Open and
// Close, PLW) needs the switch released.
void MeasureRequest(benchmark::State& state,
                    const std::function<void(SwitchConnection&)>& request) {
    SwitchConnection connection;
    connection.CheckSerialNumber = true;
    if (!connection.Open(Serial)) {
        state.SkipWithError("Open failed");
        return;
    }
    Measure(state, [&] { request(connection); });
    connection.Close();
}

void RegisterRequests() {
    const std::pair<const char*, std::function<void(SwitchConnection&)>> requests[] = {
        {"0 GetState", [](SwitchConnection& c) { benchmark::DoNotOptimize(c.GetState()); }},
        {"1 SetState", [](SwitchConnection& c) { c.SetState(true); }},
        {"4 GetFirmwareVersion",
         [](SwitchConnection& c) { benchmark::DoNotOptimize(c.GetFirmwareVersion()); }},
        {"5 GetSwitchType",
         [](SwitchConnection& c) { benchmark::DoNotOptimize(c.GetSwitchType()); }},
        {"5+6 GetSwitchName",
         [](SwitchConnection& c) { benchmark::DoNotOptimize(c.GetSwitchName()); }},
        {"7 SetSwitchName", [](SwitchConnection& c) { c.SetSwitchName("Bench lamp"); }},
        {"8 SetSerialNumber", [](SwitchConnection& c) { c.SetSerialNumber(Serial); }},
        {"2 stalled",
         [](SwitchConnection& c) {
             uint8_t reply[8];
             c.ControlIn(2, 0, 0, reply, sizeof reply);
         }},
        {"string 3 GetSerialString",
         [](SwitchConnection& c) { benchmark::DoNotOptimize(c.GetSerialString()); }},
    };
    for (const auto& request : requests)
        benchmark::RegisterBenchmark(request.first, MeasureRequest, request.second)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
}

void RegisterCommandLine(const std::string& records) {
    const std::vector<std::string> argv = {PLW_PROGRAM, "/N=" + Serial, "/S=on"};
    const std::vector<std::string> environment = {"PELLORA_INSTALLED_DIR=" + records};
    benchmark::RegisterBenchmark("PLW /N=KV000001 /S=on", Measure,
                                 [=] {
                                     if (RunProgram(argv, environment).ExitCode != 0)
                                         throw std::runtime_error("PLW failed");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(20);
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    benchmark::Initialize(&argc, argv);
    EmulatedSwitch device(0, {"--serial", Serial, "--name", "Bench lamp"});
    const ScratchFolder records; // no recorded switches: PLW scans the bus only

    RegisterRequests();
    benchmark::RegisterBenchmark("Open and Close", Measure,
                                 [] {
                                     SwitchConnection other;
                                     other.CheckSerialNumber = true;
                                     if (!other.Open(Serial))
                                         throw std::runtime_error("Open failed");
                                     other.Close();
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    RegisterCommandLine(records.Path());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
